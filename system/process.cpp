// Processes, elevation, power, shortcuts and processor load of System.
// Programs always start from an argument list: no shell sees their text.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/engine.h"
#include "platform/fs.h"
#include "platform/process_linux.h"
#include "system/props.h"
#include "system/system.h"

namespace kst {

namespace {

bool given(int argc, kst_value *argv, int i) { return argc > i && argv[i] != KST_VOID; }

// A program named with "\" separators, as scripts may write paths.
void native_program(std::vector<std::string> *words) {
    if (!words->empty()) (*words)[0] = native_path((*words)[0]);
}

// The power script: $KESTUN_SHUTDOWN_SCRIPT, else bin/shutdown.sh beside
// the executable.
std::string shutdown_script() {
    const char *e = std::getenv("KESTUN_SHUTDOWN_SCRIPT");
    if (e && *e) return e;
    std::string self = executable_path();
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/bin/shutdown.sh";
}

// The elevation command: $KESTUN_PKEXEC (tests put a stand-in there), else
// pkexec.
std::string elevation_command() {
    const char *e = std::getenv("KESTUN_PKEXEC");
    return e && *e ? e : "pkexec";
}

} // namespace

KST_NATIVE(sys_exec) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.exec(<command>, [directory], [wait], [silent], [useExecV])");
    SpawnRequest req;
    duk_idx_t cmd = real_index(cx, argv[0]);
    if (duk_is_array(cx, cmd)) {
        // An argument list goes to the program word for word.
        duk_size_t n = duk_get_length(cx, cmd);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(cx, cmd, duk_uarridx_t(i));
            req.argv.push_back(get_text(cx, -1));
            duk_pop(cx);
        }
    } else {
        req.argv = split_command_line(get_text(cx, cmd));
    }
    if (req.argv.empty()) {
        *rval = KST_FALSE;
        return 1;
    }
    native_program(&req.argv);
    if (given(argc, argv, 1)) req.directory = native_path(get_text(cx, real_index(cx, argv[1])));
    if (given(argc, argv, 2)) req.wait = arg_int32(cx, argv[2]) != 0;
    // Nothing shows a window here: silent and useExecV change nothing.
    if (given(argc, argv, 3)) arg_int32(cx, argv[3]);
    if (given(argc, argv, 4)) arg_int32(cx, argv[4]);
    SpawnResult r;
    {
        RequestGap gap(cx);
        r = spawn_process(req);
    }
    *rval = KST_BOOL(r.started);
    return 1;
}

KST_NATIVE(sys_open) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.open(<file>, [params], ['runas'])");
    std::string file = get_text(cx, real_index(cx, argv[0]));
    // The parameters: a command-line text, split into words without a
    // shell, or an array whose elements are the arguments as they are (so
    // an argument with a blank passes intact).
    std::vector<std::string> params;
    if (given(argc, argv, 1)) {
        duk_idx_t p = real_index(cx, argv[1]);
        if (duk_is_array(cx, p)) {
            duk_size_t n = duk_get_length(cx, p);
            for (duk_size_t i = 0; i < n; i++) {
                duk_get_prop_index(cx, p, duk_uarridx_t(i));
                params.push_back(get_text(cx, -1));
                duk_pop(cx);
            }
        } else {
            params = split_command_line(get_text(cx, p));
        }
    }
    bool runas = given(argc, argv, 2);  // its presence counts, not its value

    std::string path = native_path(file);
    std::vector<std::string> command;
    bool ok;
    {
        RequestGap gap(cx);
        // A program runs with the parameters; anything else (a document, a
        // folder, a web address) goes to the desktop's opener.
        if (is_executable_file(path)) {
            command.push_back(path);
            command.insert(command.end(), params.begin(), params.end());
        } else {
            command = {"xdg-open", file};
        }
        if (runas) {
            // The elevation command asks for the rights and becomes the
            // program; the answer is known then, not when the program ends.
            command.insert(command.begin(), elevation_command());
            ok = spawn_elevated(command).accepted;
        } else {
            SpawnRequest req;
            req.argv = command;
            ok = spawn_process(req).started;
        }
    }
    *rval = KST_BOOL(ok);
    return 1;
}

KST_NATIVE(sys_shutdown) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.shutdown(<params>)");
    std::string params = get_bytes(cx, real_index(cx, argv[0]));
    std::string script = shutdown_script();
    SpawnRequest req;
    req.wait = true;
    SpawnResult r;
    {
        RequestGap gap(cx);
        // A copy unpacked without its mode bits still runs, through sh.
        if (!is_executable_file(script) && access(script.c_str(), R_OK) == 0) req.argv.push_back("/bin/sh");
        req.argv.push_back(script);
        for (const std::string &w : split_command_line(params)) req.argv.push_back(w);
        r = spawn_process(req);
    }
    // The script's exit status says whether the system took the order.
    *rval = KST_BOOL(r.started && r.exit_code == 0);
    return 1;
}

KST_NATIVE(sys_enumProcesses) {
    (void)self; (void)argc; (void)argv;
    std::vector<ProcessInfo> list;
    bool ok;
    {
        RequestGap gap(cx);
        ok = list_processes(&list);
    }
    if (!ok) throw_error(cx, "Unable to enumerate processes");
    duk_idx_t arr = duk_push_array(cx);
    duk_uarridx_t i = 0;
    for (const ProcessInfo &p : list) {
        duk_idx_t rec = duk_push_object(cx);
        push_bytes(cx, p.name);
        def_readonly(cx, rec, "name");
        duk_push_number(cx, double(p.pid));
        def_readonly(cx, rec, "pid");
        duk_put_prop_index(cx, arr, i++);
    }
    *rval = arr;
    return 1;
}

KST_NATIVE(sys_getAdminRights) {
    (void)cx; (void)self; (void)argc; (void)argv;
    *rval = KST_BOOL(has_admin_rights());
    return 1;
}

KST_NATIVE(sys_createLink) {
    (void)self; (void)rval;
    requireArgs(host_api(), cx, argc, 1, "System.createLink(<link>)");
    duk_idx_t o = real_index(cx, argv[0]);
    DesktopLink l;
    prop_text(cx, o, "command", &l.command);
    l.runas = prop_int32(cx, o, "runas", 0);
    prop_text(cx, o, "params", &l.params);
    prop_text(cx, o, "link", &l.link);
    prop_text(cx, o, "description", &l.description);
    prop_text(cx, o, "iconPath", &l.icon_path);
    l.icon_index = prop_int32(cx, o, "iconIndex", 0);
    l.link = native_path(l.link);
    l.command = native_path(l.command);
    l.icon_path = native_path(l.icon_path);
    RequestGap gap(cx);
    write_desktop_link(l);  // failures are not reported
    return 1;
}

KST_NATIVE(sys_getCPULoad) {
    (void)self; (void)argc; (void)argv;
    int load = 0;
    bool ok;
    {
        RequestGap gap(cx);
        ok = cpu_load(&load);
    }
    if (ok) {
        duk_push_number(cx, double(load));
        *rval = duk_get_top_index(cx);
    }
    return 1;
}

} // namespace kst
