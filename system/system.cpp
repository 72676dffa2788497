/*
 * Builds the script-visible System object from a null-terminated table that pairs each script name
 * with its native function and a number. system_init creates an empty object, defines every table
 * entry on it in table order, publishes it as the enumerable global "System", and then calls
 * service_init.
 */
#include "system/system.h"

namespace kst {

// Definition order is visible to scripts (enumeration of System).
static const kst_function_spec kSystemFunctions[] = {
    {"evaluate", sys_evaluate, 1},
    {"openConsole", sys_openConsole, 1},
    {"print", sys_print, 1},
    {"getchar", sys_getchar, 0},
    {"getInput", sys_getInput, 0},
    {"exec", sys_exec, 1},
    {"open", sys_open, 1},
    {"createThread", sys_createThread, 1},
    {"sleep", sys_sleep, 1},
    {"createMutex", sys_createMutex, 0},
    {"destroyMutex", sys_destroyMutex, 1},
    {"lockMutex", sys_lockMutex, 1},
    {"unlockMutex", sys_unlockMutex, 1},
    {"gc", sys_gc, 0},
    {"exit", sys_exit, 1},
    {"loadModule", sys_loadModule, 1},
    {"getSysName", sys_getSysName, 1},
    {"getLocale", sys_getLocale, 1},
    {"getPID", sys_getPID, 0},
    {"getCPULoad", sys_getCPULoad, 0},
    {"getAdminRights", sys_getAdminRights, 0},
    {"shutdown", sys_shutdown, 1},
    {"getRegistry", sys_getRegistry, 1},
    {"enumRegistry", sys_enumRegistry, 1},
    {"setRegistry", sys_setRegistry, 1},
    {"delRegistry", sys_delRegistry, 1},
    {"controlService", sys_controlService, 2},
    {"createLink", sys_createLink, 1},
    {"enumProcesses", sys_enumProcesses, 0},
    {"parseXMLText", sys_parseXMLText, 1},
    {"syslog", sys_syslog, 1},
    {"digest", sys_digest, 2},
    // Linux only: the classic daemon start of the service wrapper.
    {"daemonize", sys_daemonize, 0},
    // The bound on the agent's stop.
    {"exitAfter", sys_exitAfter, 2},
    {nullptr, nullptr, 0},
};

// The table order here is the order scripts see when they enumerate System. service_init runs only
// after System is already visible on the global object.
void system_init(duk_context *cx, const kst_host_api *api) {
    kst_value sys = api->newObject(cx, KST_VOID);
    api->JS_DefineFunctions(cx, sys, kSystemFunctions);
    kst_value global = api->JS_GetGlobalObject(cx);
    api->JS_DefineProperty(cx, global, "System", sys, nullptr, nullptr, KST_PROP_ENUMERATE);
    service_init();
}

} // namespace kst
