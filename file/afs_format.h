// The appended archive's byte layout, shared by the reader in the host and
// by the build's packer. A block is: directory compressed size and plain
// size (32-bit, most significant byte first), the directory text as one
// zlib stream, one zlib stream per entry in directory order, the magic
// AB CD AB CD, and the block's total length.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kst {
namespace afs {

constexpr uint32_t kMagic = 0xABCDABCDu;
// The trailer is at the very end, or within this many bytes of it when
// data (a signature) was appended after the archive.
constexpr uint64_t kTrailerWindow = 10000;

struct Value {
    enum Kind { Number, String, Bool, Null } kind = Null;
    double number = 0;
    std::string text;
    bool flag = false;
};
struct Field {
    std::string name;
    Value value;
};
struct Entry {
    std::string name;
    std::vector<Field> fields;
    const Value *get(const std::string &field) const;
};

// The directory text: the object-literal form ({'name':{size:1, ...}, ...}).
// The parser takes literals only, never code; names and texts are bytes.
bool parse_directory(const std::string &text, std::vector<Entry> &out, std::string &err);
std::string directory_text(const std::vector<Entry> &entries);
std::string quote(const std::string &bytes, char q);
std::string format_number(double d);

// Where an archive lies in a file, checked against the file's size.
struct Location {
    uint64_t start = 0;       // S
    uint32_t length = 0;      // L
    uint64_t trailer = 0;     // T, offset of the magic
    uint32_t dirCompressed = 0;
    uint32_t dirPlain = 0;
    uint64_t dataStart() const { return start + 8 + dirCompressed; }
};
enum class Found { None, Ok, Damaged };
Found locate(FILE *f, uint64_t fileSize, Location &loc, std::string &err);

// The most plain bytes a zlib stream of `compressed` bytes can give:
// deflate expands at most about 1032:1.
uint64_t max_plain_size(uint64_t compressed);

// Inflates one zlib stream that must give exactly `expected` bytes. The
// buffer grows with the real output, so a size field that lies costs no
// more memory than the data gives, and a size beyond max_plain_size is
// refused before anything is allocated. False on a damaged stream or a
// wrong size; throws std::bad_alloc when memory runs out.
bool inflate_exact(const char *packed, size_t n, uint64_t expected, std::string &out);

// Reads and inflates the directory; false with err on damage.
bool read_directory(FILE *f, const Location &loc, std::vector<Entry> &entries, std::string &err);

// Checks every entry's size fields and gives the entries' data offsets in
// directory order; false with err when they do not fit the archive.
bool entry_offsets(const Location &loc, const std::vector<Entry> &entries,
                   std::vector<uint64_t> &offsets, std::string &err);

struct PackFile {
    std::string name;
    std::string data;
    double timeMs = 0;
    std::vector<Field> attrs;  // module and any further attributes
};
// A complete block for the given files, in order.
std::string build_block(const std::vector<PackFile> &files);

void put_be32(std::string &out, uint32_t v);
uint32_t get_be32(const unsigned char *p);

} // namespace afs
} // namespace kst
