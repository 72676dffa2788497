// The native System object: one table of functions, defined in one order,
// implemented by one unit per concern.
#pragma once
#include <cstdint>
#include "host/native.h"

namespace kst {

void system_init(duk_context *cx, const kst_host_api *api);

// console.cpp: console, evaluation and process basics
KST_NATIVE(sys_evaluate);
KST_NATIVE(sys_openConsole);
KST_NATIVE(sys_print);
KST_NATIVE(sys_getchar);
KST_NATIVE(sys_getInput);
KST_NATIVE(sys_sleep);
KST_NATIVE(sys_gc);
KST_NATIVE(sys_exit);
KST_NATIVE(sys_getSysName);
KST_NATIVE(sys_getLocale);
KST_NATIVE(sys_getPID);

// threads.cpp: script threads and mutexes
KST_NATIVE(sys_createThread);
KST_NATIVE(sys_createMutex);
KST_NATIVE(sys_destroyMutex);
KST_NATIVE(sys_lockMutex);
KST_NATIVE(sys_unlockMutex);
// Hands the mutexes a finished thread still owns to their next locker.
void mutexes_release_owner(uint64_t thread);

// modules.cpp: extension modules
KST_NATIVE(sys_loadModule);

// process.cpp: processes, elevation, power, shortcuts, processor load
KST_NATIVE(sys_exec);
KST_NATIVE(sys_open);
KST_NATIVE(sys_shutdown);
KST_NATIVE(sys_enumProcesses);
KST_NATIVE(sys_getAdminRights);
KST_NATIVE(sys_createLink);
KST_NATIVE(sys_getCPULoad);

// registry.cpp: the registry store
KST_NATIVE(sys_getRegistry);
KST_NATIVE(sys_enumRegistry);
KST_NATIVE(sys_setRegistry);
KST_NATIVE(sys_delRegistry);

// service.cpp: service control and control messages
KST_NATIVE(sys_controlService);
KST_NATIVE(sys_daemonize);
// Ends the process (exit code 1, after removing the file when given) if it
// still runs the given milliseconds from now; 0 or less disarms. Bounds the
// agent's stop.
KST_NATIVE(sys_exitAfter);
// Starts the signal watcher that turns console signals into control
// messages, and notes the service manager's socket.
void service_init();

// xml.cpp: XML text to a tree of script objects
KST_NATIVE(sys_parseXMLText);

// syslog.cpp: a record in the system log
KST_NATIVE(sys_syslog);

// digest.cpp: digests and HMAC
KST_NATIVE(sys_digest);

} // namespace kst
