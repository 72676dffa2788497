/*
 * Converts between raw bytes, where each byte is one character, and Duktape's internal UTF-8 based
 * strings. bytes_to_internal writes each byte above 0x7F as a two-byte sequence, and
 * internal_to_bytes decodes sequences back, keeping the low 8 bits. internal_to_text keeps
 * characters above 0xFF as UTF-8 and joins CESU-8 surrogate pairs. The push and get helpers wrap
 * these around the value stack, and every path returns an all-ASCII input unchanged.
 */
#include "host/bytes.h"
#include <cstring>

namespace kst {

// True when no byte has its high bit set; an empty input counts as all ASCII.
static bool all_ascii(const unsigned char *p, size_t len) {
    size_t i = 0;
    // Word at a time: any high bit set means a byte above 0x7F.
    for (; i + 8 <= len; i += 8) {
        // memcpy rather than a pointer cast keeps the unaligned 8-byte load defined.
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < len; i++)
        if (p[i] & 0x80) return false;
    return true;
}

std::string bytes_to_internal(const char *p, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (all_ascii(u, len)) return std::string(p, len);
    std::string out;
    out.reserve(len + len / 2);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = u[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Example: byte 0xE9 becomes 0xC3 0xA9 (0xC0|3, 0x80|0x29), so the output grows by one
            // byte for each byte above 0x7F.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string internal_to_bytes(const char *p, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (all_ascii(u, len)) return std::string(p, len);
    std::string out;
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        unsigned char c = u[i];
        if (c < 0x80) { out.push_back(char(c)); i++; continue; }
        // Decode one (possibly extended) UTF-8 sequence; keep the low 8 bits
        // of the code point.
        int extra = c >= 0xFC ? 5 : c >= 0xF8 ? 4 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The lead byte is masked by sequence length: 0xC3 0xA9 gives 3, then (3<<6)|0x29 = 0xE9,
        // and E2 82 AC gives 0x20AC, which is kept as 0xAC. A stray continuation byte counts as a
        // one-byte character, and a sequence cut short at the end uses only the bytes present.
        uint32_t cp = extra ? (c & (0x3F >> extra)) : c;
        i++;
        for (int k = 0; k < extra && i < len; k++, i++) cp = (cp << 6) | (u[i] & 0x3F);
        out.push_back(char(cp & 0xFF));
    }
    return out;
}

// Duktape's internal form is UTF-8 extended to surrogates (CESU-8 for a
// pair made by script) and to codes above U+10FFFF.
std::string internal_to_text(const char *p, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (all_ascii(u, len)) return std::string(p, len);
    std::string out;
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        unsigned char c = u[i];
        int extra = c >= 0xFC ? 5 : c >= 0xF8 ? 4 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        size_t start = i;
        uint32_t cp = extra ? (c & (0x3F >> extra)) : c;
        i++;
        for (int k = 0; k < extra && i < len; k++, i++) cp = (cp << 6) | (u[i] & 0x3F);
        // Characters up to 0xFF, stray continuation bytes included, go out as one byte each, as in
        // get_bytes.
        if (cp < 0x100) {
            out.push_back(char(cp));
            continue;
        }
        // A high surrogate followed by a low one is one character.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 <= len && u[i] == 0xED && (u[i + 1] & 0xF0) == 0xB0) {
            // The low half always starts with 0xED, so only its last two bytes are read and 0xD000
            // restores the rest. Example: ED A0 BD ED B8 80 gives 0xD83D and 0xDE00, full 0x1F600,
            // written as F0 9F 98 80.
            uint32_t lo = ((u[i + 1] & 0x3Fu) << 6) | (u[i + 2] & 0x3Fu) | 0xD000u;
            uint32_t full = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 3;
            out.push_back(char(0xF0 | (full >> 18)));
            out.push_back(char(0x80 | ((full >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((full >> 6) & 0x3F)));
            out.push_back(char(0x80 | (full & 0x3F)));
            continue;
        }
        // Anything else above 0xFF (a lone surrogate included) is already in
        // its UTF-8 form.
        out.append(p + start, i - start);
    }
    return out;
}

void push_bytes(duk_context *cx, const char *p, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (all_ascii(u, len)) {
        duk_push_lstring(cx, p, len);
        return;
    }
    std::string s = bytes_to_internal(p, len);
    duk_push_lstring(cx, s.data(), s.size());
}

std::string get_bytes(duk_context *cx, duk_idx_t idx) {
    duk_size_t n = 0;
    const char *p;
    if (duk_is_string(cx, idx)) {
        p = duk_get_lstring(cx, idx, &n);
        return internal_to_bytes(p, n);
    }
    // A non-string is coerced on a copy so the caller's slot keeps its value, and the bytes are
    // converted before the copy is popped.
    duk_dup(cx, idx);
    p = duk_to_lstring(cx, -1, &n);
    std::string out = internal_to_bytes(p, n);
    duk_pop(cx);
    return out;
}

std::string get_text(duk_context *cx, duk_idx_t idx) {
    duk_size_t n = 0;
    const char *p;
    if (duk_is_string(cx, idx)) {
        p = duk_get_lstring(cx, idx, &n);
        return internal_to_text(p, n);
    }
    duk_dup(cx, idx);
    p = duk_to_lstring(cx, -1, &n);
    std::string out = internal_to_text(p, n);
    duk_pop(cx);
    return out;
}

// Returns the engine's bytes as they are, extended sequences included.
std::string get_engine_text(duk_context *cx, duk_idx_t idx) {
    duk_size_t n = 0;
    if (duk_is_string(cx, idx)) {
        const char *p = duk_get_lstring(cx, idx, &n);
        return std::string(p, n);
    }
    duk_dup(cx, idx);
    const char *p = duk_to_lstring(cx, -1, &n);
    std::string out(p, n);
    duk_pop(cx);
    return out;
}

} // namespace kst
