/*
 * Builds and reads the archive block that is appended to a file. build_block compresses each file
 * and a directory text into one block. The reader side runs locate to find and check the trailer,
 * then read_directory to inflate and parse the directory, then entry_offsets to place each entry's
 * data. The private Parser accepts every quoting, escape and number form that directory_text
 * writes through quote and format_number. inflate_exact and max_plain_size bound each size taken
 * from the file before memory is allocated, and all 32-bit fields go through put_be32 and
 * get_be32.
 */
#include "file/afs_format.h"
#include "host/utf8.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kst {
namespace afs {

// A linear search where the first field with the given name wins. The pointer it gives points into
// fields, so it stays valid only while that vector is not changed; a missing field gives nullptr.
const Value *Entry::get(const std::string &field) const {
    for (const Field &f : fields)
        if (f.name == field) return &f.value;
    return nullptr;
}

// Appends v as four bytes, most significant first: 0x01020304 gives the bytes 01 02 03 04.
void put_be32(std::string &out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The inverse of put_be32. The caller must supply four readable bytes at p.
uint32_t get_be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Wraps bytes in q and escapes the backslash, the quote byte itself, newline, CR and tab. Other
// control bytes and 0x7F become \xHH in upper-case hex, for example byte 0x01 becomes \x01. Bytes
// of 0x80 and above pass through unchanged, so the text stays a byte string rather than being
// re-encoded.
std::string quote(const std::string &bytes, char q) {
    std::string out(1, q);
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c == (unsigned char)q) {
                out.push_back('\\');
                out.push_back(char(c));
            } else if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back(q);
    return out;
}

std::string format_number(double d) {
    char buf[40];
    // The source forms of the language, which the reader takes back.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Integral values below 1e17 print with no fraction or exponent, so 42.0 becomes "42".
    // Everything else uses 17 significant digits, which is enough for strtod to give back the same
    // double: 0.1 becomes "0.10000000000000001".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e17)
        std::snprintf(buf, sizeof buf, "%.0f", d);
    else
        std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

namespace {

// Tells whether a field name can be written bare: it must be non-empty, must not start with a
// digit, and may hold only letters, digits, '_' or '$'. For example, "size" is bare and "2x" or
// "a-b" are quoted.
bool plain_name(const std::string &n) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '_' || c == '$')) return false;
    return true;
}

} // namespace

// Writes the directory as ({'entry':{field:value, ...}, ...}). Entry names are always
// single-quoted. Text values are double-quoted, and numbers, booleans and null use their literal
// forms, so Parser::directory reads the result back field for field.
std::string directory_text(const std::vector<Entry> &entries) {
    std::string out = "({";
    for (size_t i = 0; i < entries.size(); i++) {
        if (i) out += ", ";
        out += quote(entries[i].name, '\'');
        out += ":{";
        for (size_t k = 0; k < entries[i].fields.size(); k++) {
            const Field &f = entries[i].fields[k];
            if (k) out += ", ";
            // Bare only when the reader takes it back bare; anything else quoted.
            out += plain_name(f.name) ? f.name : quote(f.name, '\'');
            out += ":";
            switch (f.value.kind) {
            case Value::Number: out += format_number(f.value.number); break;
            case Value::String: out += quote(f.value.text, '"'); break;
            case Value::Bool: out += f.value.flag ? "true" : "false"; break;
            case Value::Null: out += "null"; break;
            }
        }
        out += "}";
    }
    out += "})";
    return out;
}

namespace {

// A recursive-descent reader over a borrowed text; s is a reference, so the text must outlive the
// parser. i is the read offset. Each method returns false on failure and leaves the first message
// in err.
struct Parser {
    const std::string &s;
    size_t i = 0;
    std::string err;

    explicit Parser(const std::string &text) : s(text) {}

    // Only the first failure is kept. Outer callers that call fail again after an inner failure do
    // not overwrite the more precise message or its offset.
    bool fail(const std::string &what) {
        if (err.empty()) err = what + " at offset " + std::to_string(i);
        return false;
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
    }
    // Skips whitespace first, so every token may be preceded by spaces, tabs or line breaks. It
    // consumes c only when c is the next byte.
    bool eat(char c) {
        ws();
        if (i < s.size() && s[i] == c) {
            i++;
            return true;
        }
        return false;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool string(std::string &out) {
        ws();
        if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return fail("expected a quoted text");
        char q = s[i++];
        while (i < s.size() && s[i] != q) {
            char c = s[i++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case '0': out.push_back('\0'); break;
            case 'x': {
                // Exactly two hex digits are needed: \x41 gives one byte, while \x4 followed by a
                // non-hex byte fails.
                if (i + 2 > s.size() || hex(s[i]) < 0 || hex(s[i + 1]) < 0) return fail("bad \\x escape");
                out.push_back(char(hex(s[i]) * 16 + hex(s[i + 1])));
                i += 2;
                break;
            }
            case 'u': {
                uint32_t cp = 0;
                for (int k = 0; k < 4; k++) {
                    if (i >= s.size() || hex(s[i]) < 0) return fail("bad \\u escape");
                    cp = cp * 16 + uint32_t(hex(s[i++]));
                }
                // Byte strings: a code up to 255 is that byte.
                if (cp < 0x100)
                    out.push_back(char(cp));
                else
                    append_utf8(out, cp);
                break;
            }
            default: out.push_back(e);
            }
        }
        if (i >= s.size()) return fail("unterminated text");
        i++;
        return true;
    }
    // Accepts a quoted name or a bare run of letters, digits, '_' and '$'. Unlike plain_name, a
    // bare name here may start with a digit.
    bool name(std::string &out) {
        ws();
        if (i < s.size() && (s[i] == '\'' || s[i] == '"')) return string(out);
        size_t b = i;
        while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '_' || s[i] == '$')) i++;
        if (i == b) return fail("expected a name");
        out = s.substr(b, i - b);
        return true;
    }
    // The keywords are tried before numbers, and "-Infinity" is tried before the sign scan.
    // Because compare checks only the keyword's length, "trueX" reads as true and leaves X to fail
    // at the next token.
    bool value(Value &v) {
        ws();
        if (i >= s.size()) return fail("expected a value");
        char c = s[i];
        if (c == '\'' || c == '"') {
            v.kind = Value::String;
            return string(v.text);
        }
        if (s.compare(i, 4, "true") == 0) { i += 4; v.kind = Value::Bool; v.flag = true; return true; }
        if (s.compare(i, 5, "false") == 0) { i += 5; v.kind = Value::Bool; v.flag = false; return true; }
        if (s.compare(i, 4, "null") == 0) { i += 4; v.kind = Value::Null; return true; }
        v.kind = Value::Number;
        if (s.compare(i, 3, "NaN") == 0) { i += 3; v.number = NAN; return true; }
        if (s.compare(i, 8, "Infinity") == 0) { i += 8; v.number = INFINITY; return true; }
        if (s.compare(i, 9, "-Infinity") == 0) { i += 9; v.number = -INFINITY; return true; }
        // Takes one optional sign, then digits, dots and exponent marks, with a sign allowed only
        // right after e or E. strtod must then consume the whole run, so "1.2.3" or a lone "-"
        // fails as a bad number instead of being cut short.
        size_t b = i;
        if (s[i] == '-' || s[i] == '+') i++;
        while (i < s.size() && (std::isdigit((unsigned char)s[i]) || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                                ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
            i++;
        if (i == b) return fail("expected a value");
        std::string num = s.substr(b, i - b);
        char *end = nullptr;
        v.number = std::strtod(num.c_str(), &end);
        if (!end || *end) return fail("bad number");
        v.kind = Value::Number;
        return true;
    }
    // Reads a braced list of name:value pairs. An empty {} is allowed, but a trailing comma is
    // not, because name then fails on the closing brace.
    bool record(Entry &e) {
        if (!eat('{')) return fail("expected '{'");
        if (eat('}')) return true;
        do {
            Field f;
            if (!name(f.name)) return false;
            if (!eat(':')) return fail("expected ':'");
            if (!value(f.value)) return false;
            e.fields.push_back(std::move(f));
        } while (eat(','));
        if (!eat('}')) return fail("expected '}'");
        return true;
    }
    // The outer parentheses are optional, but an opening one must be matched. Entries are kept in
    // text order and duplicate names are kept as separate entries. Anything but whitespace after
    // the directory is an error.
    bool directory(std::vector<Entry> &out) {
        bool paren = eat('(');
        if (!eat('{')) return fail("expected '{'");
        if (!eat('}')) {
            do {
                Entry e;
                if (!name(e.name)) return false;
                if (!eat(':')) return fail("expected ':'");
                if (!record(e)) return false;
                out.push_back(std::move(e));
            } while (eat(','));
            if (!eat('}')) return fail("expected '}'");
        }
        if (paren && !eat(')')) return fail("expected ')'");
        ws();
        if (i != s.size()) return fail("unexpected text after the directory");
        return true;
    }
};

// Fails on a seek error or a short read, so a range past the end of the file gives false.
bool read_at(FILE *f, uint64_t pos, void *buf, size_t n) {
    if (fseeko(f, off_t(pos), SEEK_SET) != 0) return false;
    return std::fread(buf, 1, n, f) == n;
}

// Checks one candidate trailer at T; fills loc when it describes a block
// that fits the file.
bool check_trailer(FILE *f, uint64_t fileSize, uint64_t T, Location &loc, std::string &err) {
    // A bare false with err left empty means no magic was found at T, or that T+8 lies beyond the
    // file. err is set only when the magic matched but the block does not fit, and locate relies
    // on this to tell None from Damaged.
    unsigned char b[8];
    if (T + 8 > fileSize || !read_at(f, T, b, 8) || get_be32(b) != kMagic) return false;
    uint32_t L = get_be32(b + 4);
    // L counts the whole block including its 8-byte header and 8-byte trailer, so it must be at
    // least 16 and may not start before offset 0.
    if (L < 16 || uint64_t(L) > T + 8) {
        err = "archive length " + std::to_string(L) + " does not fit the file";
        return false;
    }
    // The block starts L bytes before the trailer's end. For example, T=1000 and L=200 give S=808.
    uint64_t S = T + 8 - L;
    unsigned char h[8];
    if (!read_at(f, S, h, 8)) {
        err = "cannot read the archive header";
        return false;
    }
    uint32_t D = get_be32(h), P = get_be32(h + 4);
    // The header, the directory stream and the trailer must all fit inside L.
    if (uint64_t(D) + 16 > L) {
        err = "directory size " + std::to_string(D) + " exceeds the archive";
        return false;
    }
    // A plain size of zero, or one that no stream of D bytes can inflate to, is rejected here
    // before read_directory allocates anything.
    if (P == 0 || P > max_plain_size(D)) {
        err = "directory plain size " + std::to_string(P) + " is not possible";
        return false;
    }
    loc.start = S;
    loc.length = L;
    loc.trailer = T;
    loc.dirCompressed = D;
    loc.dirPlain = P;
    return true;
}

} // namespace

// For example, 10 compressed bytes allow at most 10*1032+64 = 10384 plain bytes. The 64 leaves
// room for very small streams.
uint64_t max_plain_size(uint64_t compressed) { return compressed * 1032 + 64; }

bool inflate_exact(const char *packed, size_t n, uint64_t expected, std::string &out) {
    out.clear();
    if (expected > max_plain_size(n)) return false;
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return false;
    // One byte more than expected shows a stream that runs long.
    const uint64_t limit = expected + 1;
    // The first buffer is max(64 KiB, 4n) capped at expected+1. For example, n=1000 and
    // expected=10000 give min(10001, 65536) = 10001, while a huge expected value with a small n
    // starts at only 64 KiB.
    out.resize(size_t(std::min<uint64_t>(limit, std::max<uint64_t>(uint64_t(1) << 16, uint64_t(n) * 4))));
    size_t fed = 0, produced = 0;
    bool ok = false;
    for (;;) {
        // Input is fed in slices of at most UINT_MAX bytes, because avail_in is a uInt.
        if (zs.avail_in == 0 && fed < n) {
            size_t take = std::min<size_t>(n - fed, UINT_MAX);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed + fed));
            zs.avail_in = uInt(take);
            fed += take;
        }
        uInt room = uInt(std::min<size_t>(out.size() - produced, UINT_MAX));
        zs.next_out = reinterpret_cast<Bytef *>(&out[produced]);
        zs.avail_out = room;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) {
            ok = produced == expected;
            break;
        }
        if (rc == Z_MEM_ERROR) {
            inflateEnd(&zs);
            throw std::bad_alloc();
        }
        // A Z_BUF_ERROR only means that no progress was possible in this call. The loop then ends
        // through the full-buffer or input-exhausted checks below, not here.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (produced == out.size()) {
            if (out.size() >= limit) break;  // more than the size field said
            // Grows with what the stream really gives. On failure zs is
            // released before the exception leaves.
            try {
                out.resize(size_t(std::min<uint64_t>(limit, uint64_t(out.size()) * 2)));
            } catch (...) {
                inflateEnd(&zs);
                throw;
            }
        } else if (zs.avail_in == 0 && fed == n) {
            // Output room is left but every input byte was used without reaching the end of the
            // stream, so the data is truncated.
            break;  // the stream ends early
        }
    }
    inflateEnd(&zs);
    // On any failure out is left empty, so callers never see partial data.
    out.resize(ok ? produced : 0);
    return ok;
}

// Parses the text into out and copies the parser's message to err on failure. Entries read before
// the failure stay in out.
bool parse_directory(const std::string &text, std::vector<Entry> &out, std::string &err) {
    Parser p(text);
    if (!p.directory(out)) {
        err = p.err;
        return false;
    }
    return true;
}

// Tries the last eight bytes first. Then it scans the final kTrailerWindow bytes, or the whole
// file when it is smaller, from the lowest offset up. For example, a 25000-byte file is scanned
// from offset 15000. It returns Damaged with the first error only when some magic was found but no
// block fitted, and None when no magic appeared at all.
Found locate(FILE *f, uint64_t fileSize, Location &loc, std::string &err) {
    if (fileSize < 8) return Found::None;
    std::string firstErr;
    if (check_trailer(f, fileSize, fileSize - 8, loc, firstErr)) return Found::Ok;
    bool sawMagic = !firstErr.empty();
    uint64_t W = fileSize > kTrailerWindow ? fileSize - kTrailerWindow : 0;
    std::vector<unsigned char> win(size_t(fileSize - W));
    if (!read_at(f, W, win.data(), win.size())) return Found::None;
    // Take the first magic whose block fits; compressed data may hold the
    // same four bytes by chance.
    for (size_t i = 0; i + 4 <= win.size(); i++) {
        if (get_be32(&win[i]) != kMagic) continue;
        std::string e;
        if (check_trailer(f, fileSize, W + i, loc, e)) return Found::Ok;
        if (!e.empty() && firstErr.empty()) firstErr = e;
        sawMagic = sawMagic || !e.empty();
    }
    if (sawMagic) {
        err = firstErr;
        return Found::Damaged;
    }
    return Found::None;
}

// The directory stream starts right after the two 8-byte header fields at loc.start.
bool read_directory(FILE *f, const Location &loc, std::vector<Entry> &entries, std::string &err) {
    std::string packed(loc.dirCompressed, '\0');
    if (!read_at(f, loc.start + 8, &packed[0], packed.size())) {
        err = "cannot read the directory";
        return false;
    }
    std::string text;
    if (!inflate_exact(packed.data(), packed.size(), loc.dirPlain, text)) {
        err = "the directory does not inflate to its recorded size";
        return false;
    }
    if (!parse_directory(text, entries, err)) {
        err = "bad directory text: " + err;
        return false;
    }
    return true;
}

// Entry streams lie back to back in directory order from dataStart, so each offset is the running
// sum of earlier csize values. For example, dataStart 100 and csizes 30 and 20 give offsets 100
// and 130, and the data must end at 150 or earlier, before the trailer.
bool entry_offsets(const Location &loc, const std::vector<Entry> &entries,
                   std::vector<uint64_t> &offsets, std::string &err) {
    uint64_t pos = loc.dataStart();
    offsets.clear();
    for (const Entry &e : entries) {
        const Value *size = e.get("size"), *csize = e.get("csize");
        // Both sizes must be whole numbers from 0 to 2147483647. A fraction, a negative value, NaN
        // or a non-number is refused.
        auto valid = [](const Value *v) {
            return v && v->kind == Value::Number && v->number >= 0 && v->number <= 2147483647.0 &&
                   v->number == std::floor(v->number);
        };
        if (!valid(size) || !valid(csize)) {
            err = "entry '" + e.name + "' has no valid size";
            return false;
        }
        offsets.push_back(pos);
        pos += uint64_t(csize->number);
        if (pos > loc.trailer) {
            err = "entry '" + e.name + "' runs past the archive";
            return false;
        }
    }
    return true;
}

// Each file is compressed on its own, and its size, csize and time fields come before its own
// attrs. The block is then laid out as header, directory stream, data, magic and length.
std::string build_block(const std::vector<PackFile> &files) {
    std::vector<Entry> dir;
    std::string data;
    for (const PackFile &pf : files) {
        uLongf bound = compressBound(uLong(pf.data.size()));
        std::string z(bound, '\0');
        compress2(reinterpret_cast<Bytef *>(&z[0]), &bound, reinterpret_cast<const Bytef *>(pf.data.data()),
                  uLong(pf.data.size()), Z_DEFAULT_COMPRESSION);
        z.resize(bound);
        Entry e;
        e.name = pf.name;
        Value v;
        v.kind = Value::Number;
        v.number = double(pf.data.size());
        e.fields.push_back({"size", v});
        v.number = double(z.size());
        e.fields.push_back({"csize", v});
        v.number = pf.timeMs;
        e.fields.push_back({"time", v});
        for (const Field &f : pf.attrs) e.fields.push_back(f);
        dir.push_back(std::move(e));
        data += z;
    }
    std::string text = directory_text(dir);
    uLongf bound = compressBound(uLong(text.size()));
    std::string zdir(bound, '\0');
    compress2(reinterpret_cast<Bytef *>(&zdir[0]), &bound, reinterpret_cast<const Bytef *>(text.data()),
              uLong(text.size()), Z_DEFAULT_COMPRESSION);
    zdir.resize(bound);
    std::string block;
    put_be32(block, uint32_t(zdir.size()));
    put_be32(block, uint32_t(text.size()));
    block += zdir;
    block += data;
    put_be32(block, kMagic);
    // The length covers the whole block including this field. For example, a 50-byte directory
    // stream and 100 data bytes give 8+50+100+4+4 = 166.
    put_be32(block, uint32_t(block.size() + 4));
    return block;
}

} // namespace afs
} // namespace kst
