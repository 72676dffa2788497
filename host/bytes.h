// Byte strings: raw bytes travel as strings with one character per byte.
// Duktape stores characters above 0x7F as two-byte sequences, so bytes are
// converted at the native boundary, here and nowhere else.
#pragma once
#include <string>
#include "duktape.h"

namespace kst {

// Pushes len bytes as a string of len characters (codes 0..255).
void push_bytes(duk_context *cx, const char *p, size_t len);
inline void push_bytes(duk_context *cx, const std::string &s) { push_bytes(cx, s.data(), s.size()); }

// The 8-bit form of the value at idx (coerced to string without changing
// the stack slot): the low 8 bits of every character.
std::string get_bytes(duk_context *cx, duk_idx_t idx);

// Plain conversions used by the above, exposed for tests.
std::string bytes_to_internal(const char *p, size_t len);
std::string internal_to_bytes(const char *p, size_t len);

// The value's text as UTF-8 (paths, names).
std::string get_text(duk_context *cx, duk_idx_t idx);

} // namespace kst
