// The SNMP trap receiver's reading of a datagram (SnmpTraps.messageVersion),
// through the engine: see fuzzSnmpTrap in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", "scripts/libs/snmp_traps.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("snmp_trap", kst::fuzz::engine_call("fuzzSnmpTrap", data, size));
    return 0;
}
