// The web server's request reader (header lines, fields, cookies, bodies
// and multipart uploads) on a client that sends the fuzzer's bytes: see
// fuzzHttpRequest in checks.js.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", "scripts/libs/http_server.js", nullptr};
    kst::fuzz::engine_start(kScripts);
    kst::fuzz::report("http_request", kst::fuzz::engine_call("fuzzHttpRequest", data, size));
    return 0;
}
