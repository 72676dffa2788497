// The XML parser (System.parseXMLText on expat, and parseXML's tree),
// through the engine: see fuzzXML in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("xml", kst::fuzz::engine_call("fuzzXML", data, size));
    return 0;
}
