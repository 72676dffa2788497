// The HID report descriptor parser (HIDDescriptor.parse), through the
// engine: see fuzzHIDDescriptor in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", "scripts/libs/hid_layer.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("hid_descriptor", kst::fuzz::engine_call("fuzzHIDDescriptor", data, size));
    return 0;
}
