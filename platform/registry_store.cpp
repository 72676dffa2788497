/*
 * Keeps each registry root as a tree of Key nodes that is loaded whole from its text file on every
 * call and, for writes, saved whole again. Reads call load, walk the folded path and look up the
 * value. Writes go through modify: it takes an in-process mutex and a flock on a lock file beside
 * the store, reloads the tree, applies the change and saves it with write_file_atomic. Names are
 * matched by their registry_fold form, while each node keeps the spelling it was created with. The
 * escaped, tab-separated text form ends with a counted END line, so load can reject a file that is
 * malformed or cut short.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "host/utf8.h"
#include "platform/process_linux.h"

namespace kst {

namespace {

const char kMagic[] = "KESTUN-REGISTRY 1";

// One node of a root's tree; the root is a Key whose own name stays empty. Subkeys and values are
// keyed by folded name, so lookups ignore case, while name and the pair's first element keep the
// creation spelling. Owning subkeys through unique_ptr keeps Key pointers stable while the maps
// grow.
struct Key {
    std::string name;  // as created
    std::map<std::string, std::unique_ptr<Key>> subkeys;               // by folded name
    std::map<std::string, std::pair<std::string, std::string>> values;  // folded -> (name, data)
};

std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// ---- the file's text form ----
// line 1: the magic; then "K" lines (tab, then the key's names from the
// root down) each followed by its "V" lines (tab, value name, tab, data);
// last an "END" line with the number of K and V lines, so a cut file shows.

std::string escape(const std::string &s) {
    // Tabs and line ends are escaped because they delimit fields and records, NUL so data stays
    // plain text, and backslash itself so unescape can read every sequence back unambiguously.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Reverses escape exactly. A lone trailing backslash or any other letter after a backslash gives
// false, which load turns into a damaged-file error.
bool unescape(const std::string &s, std::string *out) {
    out->clear();
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out->push_back(s[i]);
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
        case '\\': out->push_back('\\'); break;
        case 't': out->push_back('\t'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case '0': out->push_back('\0'); break;
        default: return false;
        }
    }
    return true;
}

// Always returns at least one field (the whole line when it has no tab), so load may read f[0]
// even for an empty line. "V\ta\t" gives V, a and an empty third field, which is how empty data is
// stored.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t t = line.find('\t', start);
        f.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
        if (t == std::string::npos) break;
        start = t + 1;
    }
    return f;
}

// Looks a subkey up by folded name; with create set, a missing one is added under its folded key
// while keeping the given spelling as its name.
Key *child(Key *k, const std::string &name, bool create) {
    std::string folded = registry_fold(name);
    auto it = k->subkeys.find(folded);
    if (it != k->subkeys.end()) return it->second.get();
    if (!create) return nullptr;
    auto nk = std::make_unique<Key>();
    nk->name = name;
    Key *raw = nk.get();
    k->subkeys.emplace(folded, std::move(nk));
    return raw;
}

// An empty list returns the root itself. Without create it gives nullptr at the first missing
// name; with create every missing key on the way is made, so it never gives nullptr.
Key *walk(Key *root, const std::vector<std::string> &parts, bool create) {
    Key *k = root;
    for (const std::string &p : parts) {
        k = child(k, p, create);
        if (!k) return nullptr;
    }
    return k;
}

// Loads a root's file; a missing file is an empty root.
std::unique_ptr<Key> load(const std::string &file) {
    auto root = std::make_unique<Key>();
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as an empty root. Any other open error throws, so modify
        // never saves over a file it could not read.
        if (errno == ENOENT) return root;
        throw RegistryDamaged("Registry file unreadable: " + file + ": " + std::strerror(errno));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int e = errno;
            close(fd);
            throw RegistryDamaged("Registry file unreadable: " + file + ": " + std::strerror(e));
        }
        if (r == 0) break;
        text.append(buf, size_t(r));
    }
    close(fd);
    std::istringstream in(text);
    auto damaged = [&](size_t line, const std::string &why) {
        return RegistryDamaged("Registry file damaged: " + file + " line " + std::to_string(line) + ": " + why);
    };
    std::string line;
    size_t n = 0, records = 0;
    bool ended = false;
    Key *cur = nullptr;
    while (std::getline(in, line)) {
        n++;
        if (n == 1) {
            if (line != kMagic) throw damaged(n, "not a registry file");
            continue;
        }
        // Any line after END is rejected, even an empty one; the newline ending the END line adds
        // no line, because getline stops at the end of the input.
        if (ended) throw damaged(n, "text after the end mark");
        std::vector<std::string> f = split_tabs(line);
        // A bare "K" line walks to the root and introduces the root's own values. Keys are created
        // as named, and a K line repeating an existing key still counts as a record.
        if (f[0] == "K") {
            std::vector<std::string> parts;
            for (size_t i = 1; i < f.size(); i++) {
                std::string name;
                if (!unescape(f[i], &name) || name.empty()) throw damaged(n, "bad key name");
                parts.push_back(name);
            }
            cur = walk(root.get(), parts, true);
            records++;
        } else if (f[0] == "V") {
            std::string name, data;
            if (!cur) throw damaged(n, "value outside a key");
            if (f.size() != 3 || !unescape(f[1], &name) || !unescape(f[2], &data)) throw damaged(n, "bad value");
            // A duplicate folded value name overwrites the earlier entry and takes the later
            // spelling.
            cur->values[registry_fold(name)] = {name, data};
            records++;
        } else if (f[0] == "END") {
            // The count covers K and V lines only. A root with one value and one subkey holding
            // two values writes K, V, K, V, V, so END must read 5.
            if (f.size() != 2 || f[1] != std::to_string(records)) throw damaged(n, "record count mismatch");
            ended = true;
        } else {
            throw damaged(n, "unknown record");
        }
    }
    if (n == 0) throw damaged(1, "empty file");
    if (!ended) throw damaged(n, "end mark missing (file cut short)");
    return root;
}

// Writes the key's K line with its path from the root, then its values, then each subkey
// depth-first, so every V line follows its own key's K line as load expects. Map order makes the
// output sorted by folded name and the same between saves.
void dump(const Key *k, std::vector<std::string> &trail, std::ostringstream &o, size_t *records) {
    o << "K";
    for (const std::string &t : trail) o << '\t' << escape(t);
    o << '\n';
    (*records)++;
    for (const auto &v : k->values) {
        o << "V\t" << escape(v.second.first) << '\t' << escape(v.second.second) << '\n';
        (*records)++;
    }
    for (const auto &s : k->subkeys) {
        trail.push_back(s.second->name);
        dump(s.second.get(), trail, o, records);
        trail.pop_back();
    }
}

// Creates every prefix that ends before a '/', then the whole path: /var/lib/x tries /var,
// /var/lib and /var/lib/x. The leading '/' gives an empty prefix, which is skipped. EEXIST is
// accepted at each step, so the final stat checks that the path really is a directory.
bool make_dirs(const std::string &dir) {
    std::string cur;
    for (size_t i = 0; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < dir.size()) cur.push_back(dir[i]);
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool save(const std::string &file, const Key *root) {
    std::ostringstream o;
    o << kMagic << '\n';
    std::vector<std::string> trail;
    size_t records = 0;
    dump(root, trail, o, &records);
    o << "END\t" << records << '\n';
    return write_file_atomic(file, o.str(), 0644);
}

// Changes are read-modify-write: one writer at a time within the process
// and, through a lock file beside the store, across processes.
std::mutex g_write_lock;

// Holds an exclusive flock on the lock file for its lifetime; closing the descriptor in the
// destructor releases it. O_CREAT lets the first writer create the lock file, and it is never
// removed.
class FileLock {
public:
    explicit FileLock(const std::string &path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
private:
    int fd_;
};

// Order matters: the mutex serialises this process's threads, the folder must exist before the
// lock file can be made in it, and load runs only once the lock is held, so the change applies to
// the latest saved tree. When fn gives false nothing is written. A RegistryDamaged thrown by load
// unwinds through both locks.
template <class Fn>
bool modify(RegRoot root, Fn fn) {
    if (root == RegRoot::None) return false;
    std::string dir = registry_dir();
    std::string file = registry_file(root);
    std::lock_guard<std::mutex> lk(g_write_lock);
    if (!make_dirs(dir)) return false;
    FileLock fl(file + ".lock");
    if (!fl.ok()) return false;
    std::unique_ptr<Key> tree = load(file);
    if (!fn(tree.get())) return false;
    return save(file, tree.get());
}


} // namespace

// Works byte-wise on UTF-8. ASCII capitals get +32; a two-byte sequence is decoded, shifted when
// it is in a capital range, and re-encoded; every other byte is copied as is. Example: Ä (U+00C4,
// bytes C3 84) becomes U+00E4, and U+0401 moves by 0x50 to U+0451. U+00D7, the multiplication
// sign, is excluded from the Latin-1 range.
std::string registry_fold(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
            i++;
            continue;
        }
        // Two-byte sequences cover the scripts folded here; anything else
        // is copied unchanged.
        if ((c & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            unsigned cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
                (cp >= 0x410 && cp <= 0x42F))
                cp += 0x20;
            else if (cp >= 0x400 && cp <= 0x40F)
                cp += 0x50;
            append_utf8(out, cp);
            i += 2;
            continue;
        }
        out.push_back(char(c));
        i++;
    }
    return out;
}

// Matches by substring in the table's order, without case folding. "HKEY_CURRENT_USER\Software"
// gives CurrentUser, while "hkey_users" or an abbreviation such as HKCU gives None.
RegRoot registry_root(const std::string &root) {
    static const struct {
        const char *name;
        RegRoot root;
    } kRoots[] = {
        {"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},   {"HKEY_CURRENT_USER", RegRoot::CurrentUser},
        {"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine}, {"HKEY_USERS", RegRoot::Users},
        {"HKEY_CURRENT_CONFIG", RegRoot::CurrentConfig},
    };
    for (const auto &r : kRoots)
        if (root.find(r.name) != std::string::npos) return r.root;
    return RegRoot::None;
}

// An unset or empty variable falls back to the default. Trailing slashes are trimmed but a lone
// "/" is kept.
std::string registry_dir() {
    const char *e = std::getenv("KESTUN_REGISTRY_DIR");
    std::string d = e && *e ? e : "/var/lib/kestun/registry";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// The current user's file carries the effective uid, e.g. HKEY_CURRENT_USER.1000.reg for uid 1000,
// so each user has its own root. The other roots are one file shared by every user.
std::string registry_file(RegRoot root) {
    const char *base = nullptr;
    switch (root) {
    case RegRoot::None: return "";
    case RegRoot::ClassesRoot: base = "HKEY_CLASSES_ROOT"; break;
    case RegRoot::CurrentUser:
        return registry_dir() + "/HKEY_CURRENT_USER." + std::to_string(unsigned(geteuid())) + ".reg";
    case RegRoot::LocalMachine: base = "HKEY_LOCAL_MACHINE"; break;
    case RegRoot::Users: base = "HKEY_USERS"; break;
    case RegRoot::CurrentConfig: base = "HKEY_CURRENT_CONFIG"; break;
    }
    return registry_dir() + "/" + base + ".reg";
}

// Reads load without either write lock and rely on the rename in write_file_atomic to see one
// complete file. A missing file loads as an empty root, so the result is false, not an exception.
bool registry_get(RegRoot root, const std::string &path, const std::string &name, std::string *value) {
    if (root == RegRoot::None) return false;
    std::unique_ptr<Key> tree = load(registry_file(root));
    Key *k = walk(tree.get(), split_path(path), false);
    if (!k) return false;
    auto it = k->values.find(registry_fold(name));
    if (it == k->values.end()) return false;
    *value = it->second.second;
    return true;
}

// Appends to *subkeys without clearing it, in folded-name order, with each key's creation
// spelling.
bool registry_enum(RegRoot root, const std::string &path, std::vector<std::string> *subkeys) {
    if (root == RegRoot::None) return false;
    std::unique_ptr<Key> tree = load(registry_file(root));
    Key *k = walk(tree.get(), split_path(path), false);
    if (!k) return false;
    for (const auto &s : k->subkeys) subkeys->push_back(s.second->name);
    return true;
}

// Every missing key along the path is created. The lambda always succeeds, so the result is that
// of the save, or false for RegRoot::None, a folder that cannot be made or a lock file that cannot
// be opened.
bool registry_set(RegRoot root, const std::string &path, const std::string &name, const std::string &value) {
    std::vector<std::string> parts = split_path(path);
    return modify(root, [&](Key *tree) {
        Key *k = walk(tree, parts, true);
        auto &slot = k->values[registry_fold(name)];
        // A value written again under other case keeps its first spelling.
        if (slot.first.empty()) slot.first = name;
        slot.second = value;
        return true;
    });
}

// An absent value or key gives false and writes nothing, so a second identical delete reports
// false. A key with values but no subkeys is removed together with its values.
bool registry_delete(RegRoot root, const std::string &path, const std::string &name) {
    std::vector<std::string> parts = split_path(path);
    return modify(root, [&](Key *tree) {
        if (!name.empty()) {
            Key *k = walk(tree, parts, false);
            return k && k->values.erase(registry_fold(name)) > 0;
        }
        // The root itself is never deleted.
        if (parts.empty()) return false;
        // The parent's path; for a single part it is empty, and walk gives the root.
        std::vector<std::string> up(parts.begin(), parts.end() - 1);
        Key *parent = walk(tree, up, false);
        if (!parent) return false;
        auto it = parent->subkeys.find(registry_fold(parts.back()));
        if (it == parent->subkeys.end() || !it->second->subkeys.empty()) return false;
        parent->subkeys.erase(it);
        return true;
    });
}

} // namespace kst
