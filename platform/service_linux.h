// Service control on Linux: systemd units, the service manager's
// notification socket, signals turned into control messages, and the
// classic daemon start. Nothing here touches the engine.
#pragma once
#include <string>
#include <vector>

namespace kst {

// ---- units ----

// The unit a service name stands for: `unitName` when given, else the
// service name; blanks become '-', characters a unit name cannot hold
// become \xNN escapes, and ".service" is added when missing. Empty for an
// empty name.
std::string unit_name(const std::string &serviceName, const std::string &unitName = std::string());

struct UnitConfig {
    std::string displayName;             // Description=
    std::string description;             // X-Description= (systemd ignores X- keys)
    std::vector<std::string> command;    // ExecStart=, program first
    long restartDelayMs = -1;            // 0 or more: Restart=on-failure after this delay
};

// The unit file text: a new unit when `existing` is empty, else `existing`
// with the keys we manage set and every other line kept as it was.
std::string unit_text(const std::string &existing, const UnitConfig &c);

// The ExecStart= value of a command: every word quoted, with systemd's
// specifier and variable characters ('%', '$') and C escapes made literal.
std::string unit_exec_line(const std::vector<std::string> &command);

// ---- systemctl ----

// Runs `systemctl` (a command line: program and leading arguments) with
// the given arguments. Returns the exit status, -1 when it could not run;
// *out gets its standard output with trailing blanks removed.
int systemctl_run(const std::string &systemctl, const std::vector<std::string> &args, std::string *out = nullptr);

// True when the command line's program can be run.
bool systemctl_usable(const std::string &systemctl);

// ---- the service manager's notification socket ----

// $NOTIFY_SOCKET as it was when the process started (empty outside a
// notify-type service).
const std::string &notify_socket_path();
void notify_capture_environment();

// Sends one datagram ("READY=1", "STOPPING=1") to the socket; a path
// starting with '@' is an abstract address. False on failure.
bool notify_send(const std::string &socketPath, const std::string &message);

// ---- signals ----

// Catches SIGINT, SIGTERM, SIGQUIT and SIGHUP and calls `deliver` with the
// signal number on a watcher thread of its own (never in a handler).
void signals_watch(void (*deliver)(int sig));
// Lets a signal take its default action now (used when no script wants it).
void signals_default_action(int sig);
// The watcher does not survive fork(): a daemon child starts it again.
void signals_after_fork();

// ---- classic daemon ----

// Detaches from the terminal: fork (the parent exits 0), new session, fork
// again, standard streams on /dev/null. The working folder stays. Must be
// called before any other thread runs script. False when fork failed (the
// process then goes on in the foreground).
bool daemonize_process();

} // namespace kst
