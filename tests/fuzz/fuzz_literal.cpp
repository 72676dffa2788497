// The strict literal reader (parseLiteral) and the serializer (uneval),
// through the engine: see fuzzLiteral in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("literal", kst::fuzz::engine_call("fuzzLiteral", data, size));
    return 0;
}
