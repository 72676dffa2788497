/*
 * Provides the Linux side of running as a service: systemd unit names and unit file text,
 * systemctl runs through run_capture, readiness datagrams to the socket from NOTIFY_SOCKET,
 * signals turned into calls on a watcher thread, and the double-fork daemon start.
 * notify_socket_path stays empty until notify_capture_environment has run. Signals travel from
 * on_signal through a self-pipe to a watcher thread, which calls the registered deliver function
 * outside signal context. daemonize_process restarts that watcher through signals_after_fork,
 * which does so only when signals_watch has already made the pipe.
 */
#include "platform/service_linux.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/process_linux.h"

namespace kst {

// ---- units ----

std::string unit_name(const std::string &serviceName, const std::string &unitName) {
    // ".service" is stripped only when something precedes it, so it is neither escaped nor doubled
    // when added back. A leading '.' is escaped. Examples: "My App" gives My-App.service and "a/b"
    // gives a\x2fb.service.
    std::string base = unitName.empty() ? serviceName : unitName;
    const char kSuffix[] = ".service";
    if (base.size() > 8 && base.compare(base.size() - 8, 8, kSuffix) == 0) base.resize(base.size() - 8);
    if (base.empty()) return "";
    std::string out;
    for (size_t i = 0; i < base.size(); i++) {
        unsigned char c = (unsigned char)base[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == ':' || (c == '.' && i > 0);
        if (plain) {
            out.push_back(char(c));
        } else if (c == ' ') {
            out.push_back('-');
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + kSuffix;
}

// Every word is quoted, even a plain one, so blanks and empty words survive systemd's splitting.
// Backslash, quote and control characters get C escapes, and % and $ are doubled. Example:
// /bin/echo and 50% $HOME give "/bin/echo" "50%% $$HOME".
std::string unit_exec_line(const std::vector<std::string> &command) {
    std::string line;
    for (size_t w = 0; w < command.size(); w++) {
        if (w) line.push_back(' ');
        line.push_back('"');
        for (char c : command[w]) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '"': line += "\\\""; break;
            case '\n': line += "\\n"; break;
            case '\t': line += "\\t"; break;
            case '\r': line += "\\r"; break;
            case '%': line += "%%"; break;
            case '$': line += "$$"; break;
            default: line.push_back(c);
            }
        }
        line.push_back('"');
    }
    return line;
}

namespace {

// A one-line text for a unit key: no line breaks, no continuation.
std::string one_line(const std::string &s, bool specifiers) {
    // Tabs and line ends become blanks, and trailing backslashes or blanks are cut, so the value
    // can neither continue onto the next line nor end in a dangling escape. % is doubled only when
    // specifiers is set: Description= gets it, X-Description= does not.
    std::string out;
    for (char c : s) {
        if (c == '\n' || c == '\r' || c == '\t') out.push_back(' ');
        else if (c == '%' && specifiers) out += "%%";
        else out.push_back(c);
    }
    while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
    return out;
}

// One key the installer owns. section and key point at literals from managed and are compared by
// content.
struct Setting {
    const char *section;
    const char *key;
    std::string value;
};

// Also strips '\r', so files with CRLF line ends still match section headers and keys.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The list is grouped by section in the order of a new file, and unit_text relies on that to open
// each section only once. Restart keys are managed only for a delay of 0 or more; with -1,
// existing Restart lines are kept as they are.
std::vector<Setting> managed(const UnitConfig &c) {
    std::vector<Setting> s = {
        {"Unit", "Description", one_line(c.displayName, true)},
        {"Unit", "X-Description", one_line(c.description, false)},
        {"Service", "Type", "notify"},
        {"Service", "ExecStart", unit_exec_line(c.command)},
    };
    if (c.restartDelayMs >= 0) {
        s.push_back({"Service", "Restart", "on-failure"});
        s.push_back({"Service", "RestartSec", std::to_string(c.restartDelayMs) + "ms"});
    }
    s.push_back({"Install", "WantedBy", "multi-user.target"});
    return s;
}

} // namespace

std::string unit_text(const std::string &existing, const UnitConfig &c) {
    std::vector<Setting> want = managed(c);
    // Whitespace-only text counts as no file and gets a fresh unit. After=network.target is
    // written only here, so it is not a managed key.
    if (trim(existing).empty()) {
        std::ostringstream o;
        o << "# Written by kestun when the service is installed. Lines added here are\n"
             "# kept when it is installed again; the keys it writes are replaced.\n";
        const char *section = nullptr;
        for (const Setting &s : want) {
            if (!section || std::strcmp(section, s.section) != 0) {
                if (section) o << "\n";
                section = s.section;
                o << "[" << section << "]\n";
                if (std::strcmp(section, "Unit") == 0) o << "After=network.target\n";
            }
            o << s.key << "=" << s.value << "\n";
        }
        return o.str();
    }

    // Edit in place: the first line of a managed key in its section gets
    // the new value, later lines of the same key go; missing keys are added
    // at the end of their section, missing sections at the end.
    std::vector<std::string> lines;
    {
        std::istringstream in(existing);
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
    }
    // done[i] marks a managed key already written, so later repeats of it are dropped and neither
    // flush_section nor the final pass adds it again.
    std::vector<bool> done(want.size(), false);
    std::vector<std::string> out;
    std::string section;
    // Runs at each section header and at the end, while section still names the section being
    // closed. Lines before the first header have an empty section, which matches no managed key.
    auto flush_section = [&]() {
        // Insert what this section still lacks before its trailing blanks.
        size_t at = out.size();
        while (at > 0 && trim(out[at - 1]).empty()) at--;
        std::vector<std::string> add;
        for (size_t i = 0; i < want.size(); i++) {
            if (!done[i] && section == want[i].section) {
                add.push_back(std::string(want[i].key) + "=" + want[i].value);
                done[i] = true;
            }
        }
        out.insert(out.begin() + long(at), add.begin(), add.end());
    };
    for (const std::string &l : lines) {
        std::string t = trim(l);
        if (!t.empty() && t[0] == '[' && t.back() == ']') {
            flush_section();
            section = t.substr(1, t.size() - 2);
            out.push_back(l);
            continue;
        }
        size_t eq = t.find('=');
        bool replaced = false;
        // Comment lines (# or ;) and lines without '=' are kept untouched. Keys are compared
        // case-sensitively, ignoring blanks around them.
        if (!t.empty() && t[0] != '#' && t[0] != ';' && eq != std::string::npos) {
            std::string key = trim(t.substr(0, eq));
            for (size_t i = 0; i < want.size(); i++) {
                if (section == want[i].section && key == want[i].key) {
                    if (!done[i]) out.push_back(key + "=" + want[i].value), done[i] = true;
                    replaced = true;  // a repeated key is dropped
                    break;
                }
            }
        }
        if (!replaced) out.push_back(l);
    }
    flush_section();
    std::string text;
    for (const std::string &l : out) text += l + "\n";
    // Managed keys whose section never appeared are appended as new sections: a file without
    // [Install] gains a blank line, [Install] and WantedBy=multi-user.target.
    const char *open = nullptr;
    for (size_t i = 0; i < want.size(); i++) {
        if (done[i]) continue;
        if (!open || std::strcmp(open, want[i].section) != 0) {
            open = want[i].section;
            text += std::string("\n[") + open + "]\n";
        }
        text += std::string(want[i].key) + "=" + want[i].value + "\n";
    }
    return text;
}

// ---- systemctl ----

bool systemctl_usable(const std::string &systemctl) {
    // Only a program given with a '/' is checked on disk. A bare name is searched in PATH only
    // when run, so its absence shows later as -1 from systemctl_run.
    std::vector<std::string> words = split_command_line(systemctl);
    if (words.empty()) return false;
    if (words[0].find('/') != std::string::npos) return is_executable_file(words[0]);
    return true;  // searched in PATH when run
}

// The command line is split without a shell, so "systemctl --user" becomes two words ahead of
// args. Trailing newlines, blanks and '\r' are cut, e.g. "active\n" becomes "active".
int systemctl_run(const std::string &systemctl, const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> argv = split_command_line(systemctl);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    SpawnResult r = run_capture(argv, &text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    if (out) *out = text;
    return r.started ? r.exit_code : -1;
}

// ---- notification socket ----

namespace {
std::string g_notify_socket;
}

void notify_capture_environment() {
    const char *e = std::getenv("NOTIFY_SOCKET");
    g_notify_socket = e ? e : "";
}

const std::string &notify_socket_path() { return g_notify_socket; }

// The path must start with '/' or '@' and fit in sun_path. For '@' the first byte becomes NUL and
// only the name's bytes count. A filesystem path counts its terminating zero, already set by
// memset. MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and a partial send gives false.
bool notify_send(const std::string &path, const std::string &message) {
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return false;
    if (path[0] != '/' && path[0] != '@') return false;
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract: no terminating zero counts
    else len += 1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t n;
    do {
        n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr), len);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == ssize_t(message.size());
}

// ---- signals ----

namespace {

// Self-pipe: on_signal writes to [1] and the watcher reads [0]. -1 in [0] means signals_watch has
// not set it up.
int g_sig_pipe[2] = {-1, -1};
void (*g_deliver)(int) = nullptr;
const int kWatched[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Calls only write, which is async-signal-safe, and restores errno so the interrupted code sees
// its own value. Each watched signal number fits in one byte.
void on_signal(int sig) {
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    ssize_t w = write(g_sig_pipe[1], &b, 1);
    (void)w;  // a full pipe drops the repeat; one pending is enough
    errno = saved;
}

// Ends on end of file or an error and retries on EINTR. deliver runs on this ordinary thread, so
// it may lock and allocate.
void *watcher(void *) {
    for (;;) {
        unsigned char b;
        ssize_t n = read(g_sig_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        if (g_deliver) g_deliver(int(b));
    }
}

// The watched signals are blocked only around pthread_create, so the new thread inherits that
// mask; the caller's mask is then restored. The thread is detached, so it needs no join.
bool start_watcher() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The watcher itself never takes a signal: they land on script threads
    // or here only through the pipe.
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : kWatched) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    pthread_t t;
    bool ok = pthread_create(&t, &attr, watcher, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return ok;
}

} // namespace

// Once the pipe exists a later call is ignored, so deliver is set only once. The non-blocking
// write end lets the handler fail rather than hang. SA_RESTART lets most interrupted system calls
// on other threads resume.
void signals_watch(void (*deliver)(int)) {
    if (g_sig_pipe[0] >= 0) return;
    if (pipe2(g_sig_pipe, O_CLOEXEC) != 0) return;
    fcntl(g_sig_pipe[1], F_SETFL, O_NONBLOCK);
    g_deliver = deliver;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kWatched) sigaction(s, &sa, nullptr);
    start_watcher();
}

// Flushes stdio before re-raising, since the default action of these signals ends the process
// without flushing buffers.
void signals_default_action(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    std::fflush(nullptr);
    kill(getpid(), sig);
}

// A forked child has only the forking thread, so the watcher is started again on the inherited
// pipe.
void signals_after_fork() {
    if (g_sig_pipe[0] >= 0) start_watcher();
}

// ---- daemon ----

bool daemonize_process() {
    // Flushing first keeps buffered output from being written by both parent and child. setsid
    // leaves the controlling terminal; the second fork leaves a process that is not a session
    // leader. Only the first fork's failure gives false; later failures end that process with
    // _exit.
    std::fflush(nullptr);
    pid_t p = fork();
    if (p < 0) return false;
    if (p > 0) _exit(0);
    setsid();
    p = fork();
    if (p < 0) _exit(1);
    if (p > 0) _exit(0);
    // O_CLOEXEC is not copied by dup2, so descriptors 0, 1 and 2 stay open across a later exec.
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
    }
    signals_after_fork();
    return true;
}

} // namespace kst
