/*
 * Gives the Linux side of the platform file-system helpers: it converts path separators, lists a
 * folder by wild card through readdir and fnmatch, and reads the running executable's path from
 * /proc/self/exe. list_dir runs its pattern through native_path before splitting it, so patterns
 * with backslashes work too.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace kst {

// Only backslashes change: "a\b/c" becomes "a/b/c".
std::string native_path(const std::string &path) {
    std::string p = path;
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

std::vector<DirEntry> list_dir(const std::string &pattern) {
    std::string p = native_path(pattern);
    std::string folder, mask;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        mask = p;
    } else {
        folder = slash == 0 ? "/" : p.substr(0, slash);
        mask = p.substr(slash + 1);
    }
    // The classic "every file" mask also matches names without a dot.
    if (mask == "*.*") mask = "*";
    std::vector<DirEntry> out;
    DIR *d = opendir(folder.c_str());
    // A missing or unreadable folder yields an empty list, the same as a folder with no matches.
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        // With flags 0, fnmatch lets wild cards match a leading dot.
        if (fnmatch(mask.c_str(), e->d_name, 0) != 0) continue;
        bool dir;
        if (e->d_type == DT_DIR) {
            dir = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            std::string full = folder + "/" + e->d_name;
            dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
            dir = false;
        }
        out.push_back({e->d_name, dir});
    }
    closedir(d);
    return out;
}

std::string executable_path() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so its returned length bounds the string. Any failure returns
    // an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, size_t(n));
}

} // namespace kst
