// Byte strings: raw bytes travel as strings with one character per byte.
// Duktape stores characters above 0x7F as two-byte sequences, so bytes are
// converted at the native boundary, here and nowhere else.
//
// Text from the system (file names, paths, process names, argv, envp,
// registry names) is pushed with push_bytes like data: a script sees each
// byte as one character, as it sees UTF-8 text read from a file, and any
// name comes back unchanged. Text going to the system is taken with
// get_text, which keeps such byte strings as they are.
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

// The value's text for the system (paths, names, command lines): each
// character up to 0xFF is one byte, as in get_bytes, so byte strings and
// UTF-8 text read from files pass unchanged; a character above 0xFF is
// written in UTF-8 instead of being cut to its low byte, a surrogate pair
// as one four-byte sequence.
std::string get_text(duk_context *cx, duk_idx_t idx);

// The engine's own (UTF-8 based) form of the value's text, unconverted, for
// a parser that hands the same text back as strings (XML).
std::string get_engine_text(duk_context *cx, duk_idx_t idx);

// Plain conversions used by the above, exposed for tests.
std::string bytes_to_internal(const char *p, size_t len);
std::string internal_to_bytes(const char *p, size_t len);
std::string internal_to_text(const char *p, size_t len);

} // namespace kst
