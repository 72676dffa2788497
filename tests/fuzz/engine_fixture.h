// The engine for harnesses whose reader is reached through script: set up
// once per process as the executable sets it up, with the scripts read from
// the source tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kst {
namespace fuzz {

// Sets the engine up (first call only) and includes the given scripts, then
// tests/fuzz/checks.js. Any failure here ends the process.
void engine_start(const char *const *scripts);

// Calls the global script function `fn` with the bytes as a byte string
// (one character per byte). Gives its result as text; a script error that
// escapes it gives "threw: ...".
std::string engine_call(const char *fn, const uint8_t *data, size_t size);

// Ends the process as a fuzzer finding when `problem` is not empty.
void report(const char *harness, const std::string &problem);

} // namespace fuzz
} // namespace kst
