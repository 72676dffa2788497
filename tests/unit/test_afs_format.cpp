/*
 * Tests the reader and writer of an archive block appended to a file. In the layout raw_block
 * spells out, the block holds a big-endian compressed directory size and plain directory size, the
 * zlib directory, the entry data, then an 8-byte trailer of magic and total block length. The
 * reader runs in a fixed order: locate finds the trailer from the file's end, read_directory
 * inflates and parses the directory, and entry_offsets places each entry's compressed bytes. The
 * other tests cover parse_directory and directory_text round-trips, and inflate_exact.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "file/afs_format.h"

using namespace kst::afs;

namespace {

// Builds one packed entry with a fixed time and a string "module" attribute. Callers choose the
// name, bytes and module.
PackFile make(const std::string &name, const std::string &data, const std::string &module = "kestun") {
    PackFile pf;
    pf.name = name;
    pf.data = data;
    pf.timeMs = 1700000000000.0;
    Value v;
    v.kind = Value::String;
    v.text = module;
    pf.attrs.push_back({"module", v});
    return pf;
}

// A file of the given bytes, read back through the reader.
struct TempFile {
    FILE *f;
    size_t size;
    // The bytes are flushed but the stream is left at its end, so the reader has to seek for
    // itself before reading.
    explicit TempFile(const std::string &bytes) : f(std::tmpfile()), size(bytes.size()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
    }
    ~TempFile() { std::fclose(f); }
};

std::string sample_block() {
    std::string big(50000, 'x');
    // Multiplying by 7919 gives a varied byte pattern rather than one repeated byte, and the
    // round-trip test checks it at index 1. The other entries cover a short script, a name with
    // quotes and backslashes, and an empty file.
    for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 7919) & 0xFF);
    return build_block({make("scripts/autorun.js", "System.print(1);"), make("bin/data.bin", big, "bin"),
                        make("it's \"odd\"\\name", "q"), make("empty.txt", "")});
}

// Runs the three reading stages in order. A failure in read_directory or entry_offsets is reported
// as Damaged even after locate said Ok, so callers cannot tell which stage failed.
Found read_all(const std::string &file, Location &loc, std::vector<Entry> &entries, std::string &err) {
    TempFile t(file);
    Found found = locate(t.f, t.size, loc, err);
    if (found != Found::Ok) return found;
    std::vector<uint64_t> offsets;
    if (!read_directory(t.f, loc, entries, err) || !entry_offsets(loc, entries, offsets, err))
        return Found::Damaged;
    return found;
}

// A block whose directory says whatever the test wants.
std::string raw_block(const std::string &exe, const std::string &dir, const std::string &data) {
    // Only the directory is compressed here. The data goes in as given, so a test can make the
    // directory claim sizes the data does not have.
    uLongf n = compressBound(dir.size());
    std::string z(n, '\0');
    compress2((Bytef *)&z[0], &n, (const Bytef *)dir.data(), dir.size(), Z_DEFAULT_COMPRESSION);
    z.resize(n);
    std::string b;
    put_be32(b, uint32_t(z.size()));
    put_be32(b, uint32_t(dir.size()));
    b += z + data;
    put_be32(b, kMagic);
    // The length is taken after the magic is appended, and the +4 counts the length field itself,
    // so it equals the whole block size.
    put_be32(b, uint32_t(b.size() + 4));
    return exe + b;
}

std::string lying_block(const std::string &exe) {
    // The csize values add up to 5 + 999999, far more than the 20 data bytes that follow.
    return raw_block(exe, "({'a':{size:10, csize:5}, 'b':{size:10, csize:999999}})", std::string(20, 'z'));
}

} // namespace

TEST(Archive, RoundTripKeepsNamesSizesAndOffsets) {
    std::string exe(12345, '\x7f');
    std::string block = sample_block();
    std::string file = exe + block;
    TempFile t(file);
    Location loc;
    std::string err;
    ASSERT_EQ(locate(t.f, t.size, loc, err), Found::Ok) << err;
    EXPECT_EQ(loc.start, exe.size());
    EXPECT_EQ(loc.length, block.size());
    std::vector<Entry> entries;
    ASSERT_TRUE(read_directory(t.f, loc, entries, err)) << err;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].name, "it's \"odd\"\\name");
    EXPECT_EQ(entries[0].fields[0].name, "size");
    EXPECT_EQ(entries[0].fields[1].name, "csize");
    EXPECT_EQ(entries[0].fields[2].name, "time");
    EXPECT_EQ(entries[0].fields[3].name, "module");
    std::vector<uint64_t> offsets;
    ASSERT_TRUE(entry_offsets(loc, entries, offsets, err)) << err;
    // The first entry starts after the two 4-byte size fields and the compressed directory. Each
    // later entry starts where the previous entry's csize ends.
    EXPECT_EQ(offsets[0], loc.start + 8 + loc.dirCompressed);
    for (size_t i = 1; i < entries.size(); i++)
        EXPECT_EQ(offsets[i], offsets[i - 1] + uint64_t(entries[i - 1].get("csize")->number));
    // The second entry inflates back to its bytes.
    uint64_t csize = uint64_t(entries[1].get("csize")->number);
    std::string packed = file.substr(offsets[1], csize), plain(50000, '\0');
    uLongf n = plain.size();
    ASSERT_EQ(uncompress((Bytef *)&plain[0], &n, (const Bytef *)packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(plain[1], char(7919 & 0xFF));
}

TEST(Archive, TrailerIsFoundWithinTheLast10000Bytes) {
    std::string file = std::string(4096, 'E') + sample_block();
    struct Case {
        size_t appended;
        Found expect;
    } cases[] = {{0, Found::Ok}, {5720, Found::Ok}, {9992, Found::Ok}, {9993, Found::None}, {20000, Found::None}};
    for (const Case &c : cases) {
        std::string f = file + std::string(c.appended, '\x55');
        Location loc;
        std::vector<Entry> entries;
        std::string err;
        EXPECT_EQ(read_all(f, loc, entries, err), c.expect) << "appended " << c.appended << ": " << err;
        if (c.expect == Found::Ok) { EXPECT_EQ(loc.start, 4096u); }
    }
}

TEST(Archive, MagicInsideAppendedDataDoesNotMisleadTheReader) {
    // A signature that happens to hold the magic before the real trailer
    // is skipped: its length does not describe a block.
    std::string block = sample_block();
    // The last four bytes fill the length field with all ones, which no block in this file can
    // have.
    std::string noise("\xAB\xCD\xAB\xCD\xFF\xFF\xFF\xFF", 8);
    std::string f = std::string(100, 'E') + block + "sig" + noise + std::string(100, 'z');
    Location loc;
    std::vector<Entry> entries;
    std::string err;
    EXPECT_EQ(read_all(f, loc, entries, err), Found::Ok) << err;
    EXPECT_EQ(loc.start, 100u);
}

TEST(Archive, DamagedFilesFailClearly) {
    std::string exe(1000, 'E');
    std::string block = sample_block();
    std::string good = exe + block;
    auto with = [&](size_t at, const std::string &bytes) {
        std::string f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    auto be = [](uint32_t v) {
        std::string s;
        put_be32(s, v);
        return s;
    };
    // T is the offset of the trailer, and T + 4 is its length field. At exe.size() the block
    // begins with the compressed directory size, the plain size follows at +4, and the compressed
    // directory starts at +8.
    size_t T = good.size() - 8;
    struct Case {
        const char *what;
        std::string file;
        Found expect;
    } cases[] = {
        {"truncated in the middle", good.substr(0, exe.size() + block.size() / 2), Found::None},
        {"length larger than the file", with(T + 4, be(0x7FFFFFFF)), Found::Damaged},
        {"length too small", with(T + 4, be(8)), Found::Damaged},
        {"directory size past the archive", with(exe.size(), be(0x00FFFFFF)), Found::Damaged},
        {"impossible plain size", with(exe.size() + 4, be(0xFFFFFFF0)), Found::Damaged},
        {"garbage directory stream", with(exe.size() + 8, std::string(16, '\x01')), Found::Damaged},
        {"entry sizes larger than the data", lying_block(exe), Found::Damaged},
        {"entry without sizes", raw_block(exe, "({'a':{time:1}})", ""), Found::Damaged},
        {"negative entry size", raw_block(exe, "({'a':{size:-1, csize:0}})", ""), Found::Damaged},
    };
    for (const Case &c : cases) {
        Location loc;
        std::vector<Entry> entries;
        std::string err;
        EXPECT_EQ(read_all(c.file, loc, entries, err), c.expect) << c.what;
        // Every Damaged outcome must come with a message.
        if (c.expect == Found::Damaged) { EXPECT_FALSE(err.empty()) << c.what; }
    }
}

TEST(Archive, DirectoryTextIsReadAsDataOnly) {
    std::vector<Entry> out;
    std::string err;
    // Literal values are accepted, including booleans.
    ASSERT_TRUE(parse_directory("({'a':{size:1, csize:2, time:3, module:\"bin\", recurse:true}})", out, err));
    EXPECT_EQ(out[0].get("recurse")->kind, Value::Bool);
    // Function calls, arithmetic, trailing statements, function expressions, unterminated strings
    // and empty text must all be rejected.
    const char *hostile[] = {
        "({'a':{size:System.exit(1)}})",
        "({'a':{size:1}}); System.exit(1)",
        "({'a':{size:1+1}})",
        "(function(){})()",
        "({'a':{size:'unterminated}})",
        "",
    };
    for (const char *h : hostile) {
        out.clear();
        EXPECT_FALSE(parse_directory(h, out, err)) << h;
    }
}

TEST(Archive, QuotedNamesReadBackAsTheSameBytes) {
    std::string name;
    // Every byte value from 1 to 255 must survive quoting by directory_text and parsing back.
    for (int i = 1; i < 256; i++) name.push_back(char(i));
    std::vector<Entry> in(1), out;
    in[0].name = name;
    std::string err;
    ASSERT_TRUE(parse_directory(directory_text(in), out, err)) << err;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, name);
}

TEST(Archive, NonFiniteNumbersReadBack) {
    std::vector<Entry> in(1), out;
    in[0].name = "a";
    const double values[] = {INFINITY, -INFINITY, NAN, -0.5, 1e300};
    for (double d : values) {
        Value v;
        v.kind = Value::Number;
        v.number = d;
        in[0].fields.push_back({"f" + std::to_string(in[0].fields.size()), v});
    }
    std::string err, text = directory_text(in);
    ASSERT_TRUE(parse_directory(text, out, err)) << text << ": " << err;
    for (size_t i = 0; i < in[0].fields.size(); i++) {
        double want = in[0].fields[i].value.number, got = out[0].fields[i].value.number;
        EXPECT_EQ(out[0].fields[i].value.kind, Value::Number);
        // NaN never equals itself, so it is matched with isnan instead.
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << text;
    }
    // Only the whole words.
    EXPECT_FALSE(parse_directory("({'a':{size:Inf}})", out, err));
    EXPECT_FALSE(parse_directory("({'a':{size:inf}})", out, err));
}

TEST(Archive, AnyFieldNameReadsBack) {
    std::vector<Entry> in(1), out;
    in[0].name = "a";
    // Field names include an empty one, names with spaces, names starting with digits, names with
    // quotes, and a reserved name.
    const char *names[] = {"", "a b", "1st", "q'uote", "size", "$ok_1"};
    for (const char *n : names) {
        Value v;
        v.kind = Value::String;
        v.text = " \0n";
        in[0].fields.push_back({n, v});
    }
    std::string err, text = directory_text(in);
    ASSERT_TRUE(parse_directory(text, out, err)) << text << ": " << err;
    ASSERT_EQ(out[0].fields.size(), in[0].fields.size());
    for (size_t i = 0; i < in[0].fields.size(); i++) EXPECT_EQ(out[0].fields[i].name, in[0].fields[i].name) << text;
}

TEST(Archive, InflateGivesExactlyTheRecordedSize) {
    auto deflate = [](const std::string &plain) {
        uLongf n = compressBound(plain.size());
        std::string z(n, '\0');
        compress2((Bytef *)&z[0], &n, (const Bytef *)plain.data(), plain.size(), Z_BEST_COMPRESSION);
        z.resize(n);
        return z;
    };
    std::string zeros(5000000, '\0'), text = "hello world";
    std::string zz = deflate(zeros), zt = deflate(text), out;
    // Close to the highest ratio zlib reaches: still within the bound.
    ASSERT_LE(zeros.size(), max_plain_size(zz.size()));
    EXPECT_TRUE(inflate_exact(zz.data(), zz.size(), zeros.size(), out));
    EXPECT_TRUE(out == zeros);
    EXPECT_TRUE(inflate_exact(zt.data(), zt.size(), text.size(), out));
    EXPECT_EQ(out, text);
    struct Case {
        const char *what;
        std::string z;
        uint64_t size;
    } cases[] = {
        {"size beyond the ratio", zt, 2147483647},
        {"stream gives less", zt, 5000},
        {"stream gives more", zt, 5},
        {"truncated stream", zz.substr(0, zz.size() / 2), zeros.size()},
        {"bad checksum", zt.substr(0, zt.size() - 1) + char(zt.back() ^ 1), text.size()},
        {"not zlib", "not a zlib stream", 10},
        {"empty", "", 1},
    };
    for (const Case &c : cases) {
        // Each failure must also leave out empty, even though the successful call before the loop
        // had filled it.
        EXPECT_FALSE(inflate_exact(c.z.data(), c.z.size(), c.size, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}
