// Processes, power, shortcuts and processor load on Linux. Nothing here
// touches the engine: the natives read their arguments, leave the request
// and call these.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kst {

// Splits a command line into words without any shell: blanks separate
// words; "..." groups, and inside it a backslash escapes only '"' and '\';
// '...' groups literally; outside quotes a backslash escapes a quote, a
// backslash or a blank and is kept before anything else (so C:\dir stays
// as written). An unterminated quote runs to the end of the text. Nothing
// is expanded: $, *, ;, | and > are ordinary characters.
std::vector<std::string> split_command_line(const std::string &line);

struct SpawnRequest {
    std::vector<std::string> argv;  // program first; searched in PATH without '/'
    std::string directory;          // empty: the caller's
    bool wait = false;
};

struct SpawnResult {
    bool started = false;
    int error = 0;       // errno of a failed start
    int exit_code = -1;  // when waited: the exit status, 128+signal when killed
    pid_t pid = -1;
};

// Starts a program from an argument list. Standard input is /dev/null, the
// other descriptors above 2 are closed, signals start at their defaults.
// A program that cannot be started (missing, not executable, bad folder)
// gives started=false at once. A child not waited for is reaped in the
// background, so no zombie is left.
SpawnResult spawn_process(const SpawnRequest &req);

// Runs an elevation command that asks for the rights and then becomes the
// program it was given (execs it in the same process, as pkexec does), and
// returns as soon as one of the two happened: it became the program
// (accepted), or it ended as itself, when any status but 0 is a refusal
// (pkexec: 126 dismissed, 127 not authorised or unable to run it). The
// program itself is never waited for, so its own exit status never reads
// as a refusal. Told apart by the process's command name, which
// changes when it becomes the program; a program with the elevation
// command's own base name is therefore only seen once it ends.
struct ElevationResult {
    bool started = false;   // the elevation command could be run
    bool accepted = false;
    int error = 0;          // errno of a failed start
};
ElevationResult spawn_elevated(const std::vector<std::string> &argv);

// Runs a program to its end and gives what it wrote to standard output
// (standard error is inherited). started=false when it could not run.
SpawnResult run_capture(const std::vector<std::string> &argv, std::string *out);

// True when `path` names a regular file we may execute.
bool is_executable_file(const std::string &path);

struct ProcessInfo {
    std::string name;  // base name of the executable; empty when unreadable
    unsigned long pid;
};
// Every process of /proc, in ascending pid order. False when /proc cannot
// be read.
bool list_processes(std::vector<ProcessInfo> *out);

// True when the effective user is root.
bool has_admin_rights();

// Average busy share of all processors since the previous call, 0..100.
// The first call samples over half a second. The sample is shared by all
// threads, under a lock. False when /proc/stat is unreadable.
bool cpu_load(int *percent);

struct DesktopLink {
    std::string link, command, params, description, icon_path;
    int icon_index = 0;
    int runas = 0;
};
// The file a shortcut is written to: a ".lnk" name becomes ".desktop".
std::string desktop_file_path(const std::string &link);
// The text of a freedesktop .desktop entry for the shortcut.
std::string desktop_entry_text(const DesktopLink &l);
// Writes it atomically (temporary file, rename) with mode 0755, as desktops
// want launchers they trust. False on any failure.
bool write_desktop_link(const DesktopLink &l);

// Writes `text` to `path` through a temporary file in the same folder and a
// rename, so readers see the old or the new content, never a part.
bool write_file_atomic(const std::string &path, const std::string &text, mode_t mode);

} // namespace kst
