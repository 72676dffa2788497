#include "platform/process_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char **environ;

namespace kst {

std::vector<std::string> split_command_line(const std::string &line) {
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false;
    size_t i = 0, n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < n) {
        char c = line[i];
        if (blank(c)) {
            if (in_word) words.push_back(cur), cur.clear(), in_word = false;
            i++;
        } else if (c == '"') {
            in_word = true;
            for (i++; i < n && line[i] != '"'; i++) {
                if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) i++;
                cur.push_back(line[i]);
            }
            i++;  // the closing quote, or past the end
        } else if (c == '\'') {
            in_word = true;
            for (i++; i < n && line[i] != '\''; i++) cur.push_back(line[i]);
            i++;
        } else if (c == '\\' && i + 1 < n &&
                   (line[i + 1] == '"' || line[i + 1] == '\'' || line[i + 1] == '\\' || blank(line[i + 1]))) {
            in_word = true;
            cur.push_back(line[i + 1]);
            i += 2;
        } else {
            in_word = true;
            cur.push_back(c);
            i++;
        }
    }
    if (in_word) words.push_back(cur);
    return words;
}

namespace {

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decode_status(status);
}

// A child nobody waits for is reaped by a small thread of its own: waiting
// for one pid never steals the status of a child someone else waits for.
void reap_later(pid_t pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    auto body = [](void *p) -> void * {
        wait_child(pid_t(reinterpret_cast<intptr_t>(p)));
        return nullptr;
    };
    if (pthread_create(&t, &attr, body, reinterpret_cast<void *>(intptr_t(pid))) != 0) {
        // No thread: wait here rather than leave a zombie for ever.
        wait_child(pid);
    }
    pthread_attr_destroy(&attr);
}

} // namespace

namespace {

SpawnResult spawn_with(const SpawnRequest &req, int out_fd) {
    SpawnResult r;
    if (req.argv.empty() || req.argv[0].empty()) {
        r.error = ENOENT;
        return r;
    }
    std::vector<char *> args;
    for (const std::string &a : req.argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!req.directory.empty()) posix_spawn_file_actions_addchdir_np(&fa, req.directory.c_str());
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The service manager's socket is ours alone: a child that speaks to
    // it would be taken for the service.
    std::vector<char *> env;
    for (char **e = environ; e && *e; e++)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
    env.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (missing program, bad folder) as the
    // result of posix_spawn itself, so a failure is known here, at once.
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        r.error = rc;
        return r;
    }
    r.started = true;
    r.pid = pid;
    return r;
}

} // namespace

SpawnResult spawn_process(const SpawnRequest &req) {
    SpawnResult r = spawn_with(req, -1);
    if (!r.started) return r;
    if (req.wait)
        r.exit_code = wait_child(r.pid);
    else
        reap_later(r.pid);
    return r;
}

namespace {

// The command name of a process (also of one that ended and is not yet
// reaped); empty when it cannot be read.
std::string process_comm(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    FILE *f = std::fopen(path, "re");
    if (!f) return "";
    char buf[64];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string name(buf, n);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

} // namespace

ElevationResult spawn_elevated(const std::vector<std::string> &argv) {
    ElevationResult r;
    SpawnRequest req;
    req.argv = argv;
    SpawnResult s = spawn_with(req, -1);
    if (!s.started) {
        r.error = s.error;
        return r;
    }
    r.started = true;
    // The name the kernel gives the elevation command's process: the base
    // name it was started under, cut to the 15 bytes a command name holds.
    std::string own = argv[0].substr(argv[0].rfind('/') + 1).substr(0, 15);
    for (;;) {
        siginfo_t si;
        std::memset(&si, 0, sizeof si);
        // Looked at before it is reaped, so the name tells who ended.
        int rc = waitid(P_PID, id_t(s.pid), &si, WEXITED | WNOHANG | WNOWAIT);
        if (rc < 0 && errno == EINTR) continue;
        bool ended = rc == 0 && si.si_pid == s.pid;
        std::string comm = process_comm(s.pid);
        if (rc < 0) return r;  // not ours to watch any more: nothing is known
        if (ended) {
            // The program's own status, whatever it is, means it ran; the
            // elevation command ending as itself ran nothing unless it says 0.
            int code = wait_child(s.pid);
            r.accepted = comm != own || code == 0;
            return r;
        }
        if (!comm.empty() && comm != own) {
            // It became the program, which runs on, reaped in the background.
            r.accepted = true;
            reap_later(s.pid);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SpawnResult run_capture(const std::vector<std::string> &argv, std::string *out) {
    out->clear();
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        SpawnResult r;
        r.error = errno;
        return r;
    }
    SpawnRequest req;
    req.argv = argv;
    SpawnResult r = spawn_with(req, p[1]);
    ::close(p[1]);
    if (r.started) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out->append(buf, size_t(n));
        }
        r.exit_code = wait_child(r.pid);
    }
    ::close(p[0]);
    return r;
}

bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool list_processes(std::vector<ProcessInfo> *out) {
    DIR *d = opendir("/proc");
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        const char *p = e->d_name;
        if (!*p || !std::all_of(p, p + std::strlen(p), [](char c) { return c >= '0' && c <= '9'; })) continue;
        ProcessInfo info;
        info.pid = std::strtoul(p, nullptr, 10);
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/%s/exe", p);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            std::string t(target, size_t(n));
            // A replaced executable reads "path (deleted)".
            static const char kDeleted[] = " (deleted)";
            if (t.size() > sizeof kDeleted - 1 && t.compare(t.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
                t.resize(t.size() - (sizeof kDeleted - 1));
            size_t slash = t.rfind('/');
            info.name = slash == std::string::npos ? t : t.substr(slash + 1);
        } else {
            // Kernel threads have no executable; a process that ended while
            // we looked is left out.
            char dir[64];
            std::snprintf(dir, sizeof dir, "/proc/%s", p);
            if (access(dir, F_OK) != 0) continue;
        }
        out->push_back(std::move(info));
    }
    closedir(d);
    std::sort(out->begin(), out->end(), [](const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; });
    return true;
}

bool has_admin_rights() { return geteuid() == 0; }

namespace {

struct CpuSample {
    unsigned long long busy = 0, total = 0;
};

bool read_cpu_sample(CpuSample *s) {
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") return false;
    // user nice system idle iowait irq softirq steal (guest time is
    // already counted in user and nice).
    unsigned long long v[8] = {0};
    for (int i = 0; i < 8; i++) {
        if (!(in >> v[i])) {
            if (i < 4) return false;
            break;
        }
    }
    unsigned long long idle = v[3] + v[4];
    s->total = 0;
    for (unsigned long long x : v) s->total += x;
    s->busy = s->total - idle;
    return true;
}

std::mutex g_cpu_lock;
bool g_cpu_ready = false;
CpuSample g_cpu_prev;
int g_cpu_last = 0;

} // namespace

bool cpu_load(int *percent) {
    std::lock_guard<std::mutex> lk(g_cpu_lock);
    if (!g_cpu_ready) {
        CpuSample first;
        if (!read_cpu_sample(&first)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        g_cpu_prev = first;
        g_cpu_ready = true;
    }
    CpuSample now;
    if (!read_cpu_sample(&now)) return false;
    if (now.total > g_cpu_prev.total) {
        unsigned long long dt = now.total - g_cpu_prev.total;
        unsigned long long db = now.busy >= g_cpu_prev.busy ? now.busy - g_cpu_prev.busy : 0;
        g_cpu_last = int(std::min<unsigned long long>(100, (db * 100 + dt / 2) / dt));
    }
    // Two calls within one clock tick see no time pass: the last figure holds.
    g_cpu_prev = now;
    *percent = g_cpu_last;
    return true;
}

bool write_file_atomic(const std::string &path, const std::string &text, mode_t mode) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmpl = path + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = true;
    const char *p = text.data();
    size_t left = text.size();
    while (ok && left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else p += w, left -= size_t(w);
    }
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && rename(name.data(), path.c_str()) == 0) {
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) fsync(dfd), ::close(dfd);
        return true;
    }
    unlink(name.data());
    return false;
}

// ---- freedesktop shortcuts ----

namespace {

bool ends_with_nocase(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != std::tolower((unsigned char)suffix[i])) return false;
    return true;
}

// The string escapes every value of a desktop entry uses.
std::string escape_value(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; a literal '%' is
// doubled, as field codes start with it.
std::string exec_arg(const std::string &a) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = a.empty() || a.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quote) out.push_back('"');
    for (char c : a) {
        if (c == '%') out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\'), out.push_back(c);
        else out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

} // namespace

std::string desktop_file_path(const std::string &link) {
    if (ends_with_nocase(link, ".lnk")) return link.substr(0, link.size() - 4) + ".desktop";
    if (ends_with_nocase(link, ".desktop")) return link;
    return link + ".desktop";
}

std::string desktop_entry_text(const DesktopLink &l) {
    std::string file = desktop_file_path(l.link);
    size_t slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    name.resize(name.size() - 8);  // ".desktop"

    std::ostringstream o;
    o << "[Desktop Entry]\n";
    o << "Version=1.0\n";
    bool url = l.command.find("://") != std::string::npos;
    if (url) {
        o << "Type=Link\n";
    } else {
        o << "Type=Application\n";
    }
    o << "Name=" << escape_value(name) << "\n";
    if (!l.description.empty()) o << "Comment=" << escape_value(l.description) << "\n";
    if (url) {
        o << "URL=" << escape_value(l.command) << "\n";
    } else {
        std::vector<std::string> words;
        if (l.runas > 0) words.push_back("pkexec");
        // A target that is there but cannot run (a document, a folder) is
        // opened with the desktop's handler for it.
        struct stat st;
        if (!l.command.empty() && stat(l.command.c_str(), &st) == 0 && !is_executable_file(l.command))
            words.push_back("xdg-open");
        words.push_back(l.command);
        for (const std::string &p : split_command_line(l.params)) words.push_back(p);
        std::string exec;
        for (size_t i = 0; i < words.size(); i++) exec += (i ? " " : "") + exec_arg(words[i]);
        o << "Exec=" << escape_value(exec) << "\n";
        o << "Terminal=false\n";
    }
    // An icon is named by its file; the index into it has no meaning here.
    if (!l.icon_path.empty()) o << "Icon=" << escape_value(l.icon_path) << "\n";
    return o.str();
}

bool write_desktop_link(const DesktopLink &l) {
    if (l.link.empty()) return false;
    return write_file_atomic(desktop_file_path(l.link), desktop_entry_text(l), 0755);
}

} // namespace kst
