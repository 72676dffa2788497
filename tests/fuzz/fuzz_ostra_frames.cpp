// The local UPS protocol's answer reader (blocks, sequences, checksums),
// the identification block and the meter formats, on the fuzzer's bytes:
// see fuzzOstraFrames in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", "scripts/libs/ostra.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("ostra_frames", kst::fuzz::engine_call("fuzzOstraFrames", data, size));
    return 0;
}
