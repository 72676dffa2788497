// Service control and control messages of System.
//
// Under systemd (a notify-type unit) the process is a service: the
// registration call blocks its thread, the start message runs on a thread
// of its own, and a stop signal becomes the stop message on the
// registering thread, with READY=1 and STOPPING=1 told to systemd. Outside
// a service, SIGINT, SIGTERM, SIGQUIT and SIGHUP reach System.control by
// their names, each on a thread of its own.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "host/bytes.h"
#include "host/crash_guard.h"
#include "host/engine.h"
#include "host/reporter.h"
#include "platform/process_linux.h"
#include "platform/service_linux.h"
#include "system/props.h"
#include "system/system.h"

namespace kst {

namespace {

constexpr size_t kThreadStack = 2u << 20;

// Service status, written by the thread that handles a control and by the
// script thread that reports start or stop.
enum State { kNone = 0, kStopped = 1, kStopPending = 3, kRunning = 4 };

struct ServiceStatus {
    std::mutex m;
    std::condition_variable cv;
    bool dispatching = false;  // a thread is inside CONTROL_REGISTER
    bool handler = false;      // CONTROL_START registered the handler
    bool started = false;      // the start message's script has returned
    int state = kNone;
    std::deque<std::string> controls;  // for the registering thread
};
ServiceStatus g_status;

// The control texts, formatted into 256 bytes as the host always has.
std::string control_script(const char *format, const std::string &msg) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, msg.c_str());
    return buf;
}
const char kServiceScript[] = "if(System.control) System.control('%s');";
const char kConsoleScript[] = "if(System.control) System.control('%s')";

bool control_function_present(duk_context *cx) {
    duk_push_global_object(cx);
    duk_get_prop_string(cx, -1, "System");
    bool present = false;
    if (duk_is_object(cx, -1)) {
        duk_get_prop_string(cx, -1, "control");
        present = duk_is_callable(cx, -1);
        duk_pop(cx);
    }
    duk_pop_2(cx);
    return present;
}

bool script_on_stack(duk_context *cx) {
    duk_inspect_callstack_entry(cx, -1);
    bool running = !duk_is_undefined(cx, -1);
    duk_pop(cx);
    return running;
}

// An error that escapes the control script is printed once: the evaluation
// prints it itself unless script is already running on cx, as it is on the
// thread blocked in CONTROL_REGISTER.
void evaluate_reporting(duk_context *cx, const std::string &src) {
    bool nested = script_on_stack(cx);
    kst_value result;
    if (!evaluate_source(cx, "System", src.c_str(), src.size(), &result) && nested)
        report_error(cx, duk_get_top_index(cx), src.c_str(), src.size());
    duk_pop(cx);
}

// ---- control messages on threads of their own ----

struct Delivery {
    std::string script;
    int sig = 0;  // a console signal: its default action applies when no script takes it
    bool serviceStart = false;
};

std::atomic<bool> g_sig_pending[65];

void *delivery_body(void *arg) {
    std::unique_ptr<Delivery> d(static_cast<Delivery *>(arg));
    stack_limit_init();
    char altstack[64 * 1024];
    crash_guard_thread_init(altstack, sizeof altstack);
    request_begin();
    if (!admin_context()) {
        // The engine is already gone: the process is ending.
        request_end();
        crash_guard_thread_exit();
        return nullptr;
    }
    if (d->sig) g_sig_pending[d->sig] = false;
    uint64_t id = os_thread_id();
    duk_context *cx = thread_context_create(id);
    set_current_context(cx);
    bool taken = !d->sig || control_function_present(cx);
    if (taken) evaluate_reporting(cx, d->script);
    if (d->serviceStart) {
        // Normally never: the start message runs the agent for good.
        std::lock_guard<std::mutex> lk(g_status.m);
        g_status.started = true;
        g_status.cv.notify_all();
    }
    set_current_context(nullptr);
    mutexes_release_owner(id);
    thread_context_release(id);
    request_end();
    crash_guard_thread_exit();
    if (!taken) signals_default_action(d->sig);
    return nullptr;
}

bool run_on_new_thread(Delivery *d) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    bool ok = pthread_create(&t, &attr, delivery_body, d) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) delete d;
    return ok;
}

const char *signal_message(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGQUIT: return "SIGQUIT";
    case SIGHUP: return "SIGHUP";
    default: return nullptr;
    }
}

// Runs on the signal watcher thread.
void on_signal(int sig) {
    {
        std::lock_guard<std::mutex> lk(g_status.m);
        if (g_status.dispatching) {
            // A service: the stop request of the service manager (and of a
            // user) is the stop control; a hang-up changes nothing.
            if (sig != SIGHUP) {
                g_status.controls.push_back("CONTROL_STOP");
                g_status.cv.notify_all();
            }
            return;
        }
    }
    const char *msg = signal_message(sig);
    if (!msg) return;
    // The same signal again before the first reached a script (a script
    // that never lets go of the engine): take the default action.
    if (g_sig_pending[sig].exchange(true)) {
        signals_default_action(sig);
        return;
    }
    auto *d = new Delivery;
    d->script = control_script(kConsoleScript, msg);
    d->sig = sig;
    if (!run_on_new_thread(d)) g_sig_pending[sig] = false;
}

// ---- controlService ----

struct ServiceConfig {
    std::string serviceName, unitName, unitDir, systemctl;
    bool hasCommandLine = false;
    std::string commandLine, displayName, description;
    int32_t manualStart = 0;
    double restartDelay = -1;
    double startTimeout = 30000, stopTimeout = 30000;
};

void read_management(duk_context *cx, duk_idx_t cfg, ServiceConfig *c) {
    prop_text(cx, cfg, "unitName", &c->unitName);
    if (!prop_text(cx, cfg, "unitDir", &c->unitDir) || c->unitDir.empty()) c->unitDir = "/etc/systemd/system";
    if (!prop_text(cx, cfg, "systemctl", &c->systemctl) || c->systemctl.empty()) c->systemctl = "/bin/systemctl";
    c->startTimeout = prop_number(cx, cfg, "startTimeout", 30000);
    c->stopTimeout = prop_number(cx, cfg, "stopTimeout", 30000);
}

bool writable_dir(const std::string &dir) {
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK | X_OK) == 0;
}

bool read_file(const std::string &path, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool install(const ServiceConfig &c) {
    std::string unit = unit_name(c.serviceName, c.unitName);
    if (unit.empty()) return false;
    std::vector<std::string> command = split_command_line(c.commandLine);
    if (command.empty()) return false;
    UnitConfig u;
    u.displayName = c.displayName.empty() ? c.serviceName : c.displayName;
    u.description = c.description;
    u.command = command;
    if (c.restartDelay >= 0) u.restartDelayMs = long(c.restartDelay);
    std::string path = c.unitDir + "/" + unit;
    std::string existing;
    if (access(path.c_str(), F_OK) == 0 && !read_file(path, &existing)) return false;
    if (!write_file_atomic(path, unit_text(existing, u), 0644)) return false;
    if (systemctl_run(c.systemctl, {"daemon-reload"}) != 0) return false;
    return systemctl_run(c.systemctl, {c.manualStart ? "disable" : "enable", unit}) == 0;
}

bool uninstall(const ServiceConfig &c) {
    std::string unit = unit_name(c.serviceName, c.unitName);
    if (unit.empty()) return false;
    std::string path = c.unitDir + "/" + unit;
    if (access(path.c_str(), F_OK) != 0) return false;
    systemctl_run(c.systemctl, {"disable", unit});
    if (unlink(path.c_str()) != 0) return false;
    systemctl_run(c.systemctl, {"daemon-reload"});
    return true;
}

// The unit's ActiveState as `systemctl is-active` prints it; empty when
// systemctl could not be asked.
std::string active_state(const ServiceConfig &c, const std::string &unit) {
    std::string out;
    if (systemctl_run(c.systemctl, {"is-active", unit}, &out) < 0) return "";
    return out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool start(const ServiceConfig &c) {
    std::string unit = unit_name(c.serviceName, c.unitName);
    if (unit.empty()) return false;
    std::string load;
    if (systemctl_run(c.systemctl, {"show", "--property=LoadState", "--value", unit}, &load) != 0 || load != "loaded")
        return false;
    systemctl_run(c.systemctl, {"start", "--no-block", unit});
    // Poll until running, bounded: a unit that fails or never gets there
    // gives false.
    for (double waited = 0;; waited += 200) {
        std::string s = active_state(c, unit);
        if (s == "active") return true;
        if (s.empty() || s == "failed" || waited >= c.startTimeout) return false;
        sleep_ms(200);
    }
}

bool stop(const ServiceConfig &c) {
    std::string unit = unit_name(c.serviceName, c.unitName);
    if (unit.empty()) return true;
    std::string load;
    if (systemctl_run(c.systemctl, {"show", "--property=LoadState", "--value", unit}, &load) != 0) return false;
    std::string s = active_state(c, unit);
    if (s.empty()) return false;
    // Not installed (a unit whose file went away may still run: stop it).
    if (load == "not-found" && (s == "inactive" || s == "failed" || s == "unknown")) return true;
    systemctl_run(c.systemctl, {"stop", "--no-block", unit});
    for (double waited = 0;; waited += 200) {
        s = active_state(c, unit);
        if (s == "inactive" || s == "failed") return true;
        if (s.empty() || waited >= c.stopTimeout) return false;
        sleep_ms(200);
    }
}

void report(const char *what) { notify_send(notify_socket_path(), what); }

// The registering thread waits here for controls until the service stopped.
void dispatch(duk_context *cx) {
    for (;;) {
        std::string msg;
        {
            RequestGap gap(cx);
            std::unique_lock<std::mutex> lk(g_status.m);
            // A stop that comes before the start message registered the
            // handler waits for it: the service must see its own start first.
            g_status.cv.wait(lk, [] {
                return g_status.state == kStopped ||
                       (!g_status.controls.empty() && (g_status.handler || g_status.started));
            });
            if (g_status.state == kStopped) return;
            msg = g_status.controls.front();
            g_status.controls.pop_front();
            g_status.state = kRunning;
            if (msg == "CONTROL_STOP") {
                g_status.state = kStopPending;
                if (g_status.handler) report("STOPPING=1");
            }
        }
        // With no handler to report the stop, nobody ever would: the
        // service ends here rather than wait for the manager's kill.
        if (msg == "CONTROL_STOP" && !control_function_present(cx)) {
            std::lock_guard<std::mutex> lk(g_status.m);
            g_status.state = kStopped;
            return;
        }
        evaluate_reporting(cx, control_script(kServiceScript, msg));
    }
}

// ---- the bound on a stop ----

// One watcher, started at the first arming: when the deadline passes with
// the process still alive it ends the process, whatever the engine is
// doing (a stop stuck in script holds the request for good).
struct ExitTimer {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;
    bool running = false;
    std::chrono::steady_clock::time_point deadline;
    double ms = 0;
    std::string removeFile;
};
ExitTimer g_exit_timer;

void exit_timer_body() {
    std::unique_lock<std::mutex> lk(g_exit_timer.m);
    for (;;) {
        if (!g_exit_timer.armed) {
            g_exit_timer.cv.wait(lk);
            continue;
        }
        if (g_exit_timer.cv.wait_until(lk, g_exit_timer.deadline) == std::cv_status::timeout &&
            g_exit_timer.armed && std::chrono::steady_clock::now() >= g_exit_timer.deadline)
            break;
    }
    if (!g_exit_timer.removeFile.empty()) unlink(g_exit_timer.removeFile.c_str());
    char msg[160];
    std::snprintf(msg, sizeof msg, "kestun: the stop did not end within %.0f ms; the process ends now", g_exit_timer.ms);
    std::fprintf(stderr, "%s\n", msg);
    syslog(LOG_ERR, "%s", msg);
    // No flush and no teardown: a thread stuck in either is what brought us here.
    _exit(1);
}

} // namespace

KST_NATIVE(sys_exitAfter) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.exitAfter(<milliseconds>, [file])");
    double ms = arg_number(cx, argv[0]);
    std::string file;
    if (argc > 1 && argv[1] != KST_VOID) file = get_text(cx, real_index(cx, argv[1]));
    bool arm = ms > 0;  // NaN too disarms
    std::lock_guard<std::mutex> lk(g_exit_timer.m);
    g_exit_timer.armed = arm;
    if (arm) {
        // Capped far beyond any real stop, so the clock arithmetic cannot overflow.
        double capped = ms < 1e10 ? ms : 1e10;
        g_exit_timer.ms = capped;
        g_exit_timer.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(capped));
        g_exit_timer.removeFile = file;
        if (!g_exit_timer.running) {
            try {
                std::thread(exit_timer_body).detach();
                g_exit_timer.running = true;
            } catch (const std::system_error &) {
                g_exit_timer.armed = arm = false;
            }
        }
    }
    g_exit_timer.cv.notify_all();
    *rval = KST_BOOL(arm);
    return 1;
}

KST_NATIVE(sys_controlService) {
    (void)self;
    requireArgs(host_api(), cx, argc, 2, "System.controlService(<command>, <serviceConfig>)");
    std::string command = get_bytes(cx, real_index(cx, argv[0]));
    if (argv[1] == KST_VOID) throw_error(cx, "System: serviceConfig is undefined");
    duk_idx_t cfg = real_index(cx, argv[1]);
    ServiceConfig c;
    prop_text(cx, cfg, "serviceName", &c.serviceName);

    if (command == "CONTROL_REGISTER") {
        if (notify_socket_path().empty()) return 1;  // not started by the service manager
        {
            std::lock_guard<std::mutex> lk(g_status.m);
            if (g_status.dispatching) return 1;
            g_status.dispatching = true;
        }
        // The service's main function: the start message on a thread of its own.
        auto *d = new Delivery;
        d->script = control_script(kServiceScript, "CONTROL_START");
        d->serviceStart = true;
        if (!run_on_new_thread(d)) {
            std::lock_guard<std::mutex> lk(g_status.m);
            g_status.started = true;
        }
        dispatch(cx);
        std::lock_guard<std::mutex> lk(g_status.m);
        g_status.dispatching = false;
        return 1;
    }
    if (command == "CONTROL_START") {
        if (notify_socket_path().empty()) return 1;  // no service manager to register with
        std::lock_guard<std::mutex> lk(g_status.m);
        g_status.handler = true;
        g_status.state = kRunning;
        report("READY=1");
        g_status.cv.notify_all();
        return 1;
    }
    if (command == "CONTROL_STOP") {
        {
            std::lock_guard<std::mutex> lk(g_status.m);
            if (g_status.handler) {
                // A stop the script began by itself has not been told yet.
                if (g_status.state != kStopPending) report("STOPPING=1");
                g_status.state = kStopped;
                g_status.cv.notify_all();
            }
        }
        crash_guard_set_logging(false);
        return 1;
    }

    bool isInstall = command == "SERVICE_INSTALL", isUninstall = command == "SERVICE_UNINSTALL";
    bool isStart = command == "SERVICE_START", isStop = command == "SERVICE_STOP";
    if (!isInstall && !isUninstall && !isStart && !isStop) return 1;

    read_management(cx, cfg, &c);
    bool managerUsable = systemctl_usable(c.systemctl) && (!(isInstall || isUninstall) || writable_dir(c.unitDir));
    if (!managerUsable) throw_error(cx, "Unable to open Service Control Manager");

    bool result;
    if (isInstall) {
        c.hasCommandLine = prop_text(cx, cfg, "commandLine", &c.commandLine);
        if (!c.hasCommandLine) return 1;
        prop_text(cx, cfg, "displayName", &c.displayName);
        prop_text(cx, cfg, "description", &c.description);
        prop_int32(cx, cfg, "interactive", 0);  // no desktop to interact with here
        c.manualStart = prop_int32(cx, cfg, "manualStart", 0);
        c.restartDelay = prop_number(cx, cfg, "onErrorRestartDelay", -1);
        RequestGap gap(cx);
        result = install(c);
    } else if (isUninstall) {
        RequestGap gap(cx);
        result = uninstall(c);
    } else if (isStart) {
        RequestGap gap(cx);
        result = start(c);
    } else {
        RequestGap gap(cx);
        result = stop(c);
    }
    *rval = KST_BOOL(result);
    return 1;
}

KST_NATIVE(sys_daemonize) {
    (void)cx; (void)self; (void)argc; (void)argv;
    // Forked while holding the request: the child, where only this thread
    // lives on, must not find the engine's lock held by a thread it lacks.
    bool ok = daemonize_process();
    *rval = KST_BOOL(ok);
    return 1;
}

void service_init() {
    notify_capture_environment();
    signals_watch(on_signal);
}

} // namespace kst
