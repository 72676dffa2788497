// Packs the application tree into an archive block and appends it to the
// bare host, giving the packaged executable.
//
//   afs-pack --host BARE --out EXE
//            [--tree ROOT SUBDIR MODULE]...   files under ROOT/SUBDIR, stored as SUBDIR/...
//            [--dir DIR PREFIX MODULE]...     files directly in DIR, stored as PREFIX/...
//            [--modules DIR PREFIX MODULE]... only the extension modules (*.so) directly in DIR:
//                                             the build's module folder also holds what a run
//                                             left there (the HTTPS key), which must never ship
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "file/afs_format.h"

using kst::afs::PackFile;

namespace {

bool read_file(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

void add_file(std::vector<PackFile> &files, const std::string &path, const std::string &name,
              const std::string &module) {
    PackFile pf;
    if (!read_file(path, pf.data)) {
        std::cerr << "afs-pack: cannot read " << path << "\n";
        std::exit(1);
    }
    struct stat st;
    stat(path.c_str(), &st);
    pf.name = name;
    pf.timeMs = double(st.st_mtime) * 1000.0;
    kst::afs::Value v;
    v.kind = kst::afs::Value::String;
    v.text = module;
    pf.attrs.push_back({"module", v});
    files.push_back(std::move(pf));
}

// Dot files and folders (editor and VCS leftovers) are never packed.
void walk(std::vector<PackFile> &files, const std::string &root, const std::string &rel, const std::string &module,
          bool recurse) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = dir + "/" + n, name = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (recurse) walk(files, root, name, module, true);
        } else if (S_ISREG(st.st_mode)) {
            add_file(files, path, name, module);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string host, out;
    std::vector<PackFile> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--tree" && i + 3 < argc) {
            std::string root = argv[i + 1], sub = argv[i + 2], module = argv[i + 3];
            i += 3;
            walk(files, root, sub, module, true);
        } else if ((a == "--dir" || a == "--modules") && i + 3 < argc) {
            std::string dir = argv[i + 1], prefix = argv[i + 2], module = argv[i + 3];
            i += 3;
            std::vector<PackFile> found;
            walk(found, dir, "", module, false);
            for (PackFile &pf : found) {
                const std::string ext = ".so";
                bool isModule = pf.name.size() > ext.size() &&
                                pf.name.compare(pf.name.size() - ext.size(), ext.size(), ext) == 0;
                if (a == "--modules" && !isModule) continue;
                pf.name = prefix + "/" + pf.name;
                files.push_back(std::move(pf));
            }
        } else {
            std::cerr << "usage: afs-pack --host BARE --out EXE [--tree ROOT SUBDIR MODULE]... "
                         "[--dir DIR PREFIX MODULE]... [--modules DIR PREFIX MODULE]...\n";
            return 2;
        }
    }
    std::string exe;
    if (host.empty() || out.empty() || !read_file(host, exe)) {
        std::cerr << "afs-pack: cannot read the host '" << host << "'\n";
        return 1;
    }
    std::string block = kst::afs::build_block(files);
    std::string tmp = out + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(exe.data(), std::streamsize(exe.size()));
        o.write(block.data(), std::streamsize(block.size()));
        if (!o) {
            std::cerr << "afs-pack: cannot write " << tmp << "\n";
            return 1;
        }
    }
    chmod(tmp.c_str(), 0755);
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror("afs-pack: rename");
        return 1;
    }
    std::cout << "afs-pack: " << files.size() << " files, archive " << block.size() << " bytes\n";
    return 0;
}
