// The appended archive reader (initAFS, extract) and whole-buffer zlib.
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "file/afs_format.h"
#include "file/file.h"
#include "host/bytes.h"
#include "host/engine.h"

namespace kst {

namespace {

// The single message shared by initAFS, extract, compress and uncompress when an allocation fails.
const char *const kNoMemory = "AFS: cannot allocate memory";

void set_readonly(duk_context *cx, duk_idx_t obj, const char *name) { def_readonly(cx, obj, name); }

// Turns one parsed directory value into a script value; text values are pushed as byte strings.
void push_value(duk_context *cx, const afs::Value &v) {
    switch (v.kind) {
    case afs::Value::Number: duk_push_number(cx, v.number); break;
    case afs::Value::String: push_bytes(cx, v.text); break;
    case afs::Value::Bool: duk_push_boolean(cx, v.flag); break;
    case afs::Value::Null: duk_push_null(cx); break;
    }
}

// zlib's failures that are reported; the call still gives what it made.
void report_zlib(int rc) {
    // Only memory and buffer errors print a message; a data error or any other code is silent.
    if (rc == Z_MEM_ERROR)
        std::printf("File.compress: Memory error\n");
    else if (rc == Z_BUF_ERROR)
        std::printf("File.compress: Buffer error\n");
    else
        return;
    std::fflush(stdout);
}

} // namespace

// Returns false when there is no record, the file is closed, or no archive is found. It throws on
// damage or memory failure. On success it defines self.afs as {size, pos, fsd}, where fsd maps
// each entry name to its fields plus a read-only pos.
KST_NATIVE(file_initAFS) {
    (void)argc; (void)argv;
    *rval = KST_FALSE;
    FileRecord *r = file_record(cx, self);
    if (!r) return 1;
    afs::Found found = afs::Found::None;
    afs::Location loc;
    std::vector<afs::Entry> entries;
    std::vector<uint64_t> offsets;
    std::string err;
    bool open = false, nomem = false;
    int32_t position = 0;
    {
        // All file work runs inside this scope under the record lock, with the results kept in
        // locals. No engine call is made until the scope ends.
        RequestGap gap(cx);
        std::lock_guard<std::mutex> lk(r->lock);
        struct stat st;
        FILE *f = r->stream;
        open = f != nullptr;
        position = r->position;
        if (f && fstat(fileno(f), &st) == 0) {
            try {
                found = afs::locate(f, uint64_t(st.st_size), loc, err);
                // A trailer that fits but whose directory or entry sizes are bad is reported as
                // Damaged, with err from the step that failed.
                if (found == afs::Found::Ok &&
                    !(afs::read_directory(f, loc, entries, err) && afs::entry_offsets(loc, entries, offsets, err)))
                    found = afs::Found::Damaged;
            } catch (const std::bad_alloc &) {
                nomem = true;
            }
            // The stream is rewound after each scan, whether or not an archive was found.
            std::fseek(f, 0, SEEK_SET);
        }
    }
    if (!open) return 1;
    file_define_pos(cx, self, position);
    if (nomem) throw_error(cx, kNoMemory);
    if (found == afs::Found::None) return 1;
    if (found == afs::Found::Damaged) {
        // The message names the file through the object's path property.
        duk_get_prop_string(cx, real_index(cx, self), "path");
        std::string path = get_text(cx, -1);
        throw_error(cx, "AFS: damaged archive in '" + path + "': " + err);
    }
    duk_idx_t o = real_index(cx, self);
    duk_push_object(cx);
    duk_idx_t a = duk_get_top_index(cx);
    duk_push_number(cx, loc.length);
    set_readonly(cx, a, "size");
    duk_push_number(cx, double(loc.start));
    set_readonly(cx, a, "pos");
    // No prototype: a lookup by an outside name finds only entries.
    duk_push_bare_object(cx);
    duk_idx_t fsd = duk_get_top_index(cx);
    for (size_t i = 0; i < entries.size(); i++) {
        duk_push_object(cx);
        for (const afs::Field &fld : entries[i].fields) {
            push_value(cx, fld.value);
            duk_put_prop_lstring(cx, -2, fld.name.data(), fld.name.size());
        }
        duk_push_number(cx, double(offsets[i]));
        // The number is on top, so the entry object sits just below it.
        set_readonly(cx, duk_get_top_index(cx) - 1, "pos");
        push_bytes(cx, entries[i].name);
        // Puts the name below the entry object, because duk_put_prop takes the key under the
        // value. An entry name that appears twice leaves the later record in fsd.
        duk_insert(cx, -2);
        duk_put_prop(cx, fsd);
    }
    set_readonly(cx, a, "fsd");
    set_readonly(cx, o, "afs");
    *rval = KST_TRUE;
    return 1;
}

// The archive and entry values are read back from the script objects and checked again before any
// read. A size below 1 or NaN returns with no result. For example, for start 0 and length 166, the
// entry must start at 8 or later and end at 158 or earlier.
KST_NATIVE(file_extract) {
    requireArgs(host_api(), cx, argc, 1, "File.extract(<fileName>)");
    FileRecord *r = file_record(cx, self);
    if (!r || !file_is_open(cx, r)) return 1;
    duk_idx_t o = real_index(cx, self);
    std::string name = get_bytes(cx, real_index(cx, argv[0]));
    duk_get_prop_string(cx, o, "afs");
    if (!duk_is_object(cx, -1)) throw_error(cx, "AFS: no archive in this file");
    // Each comma expression pushes the property and then converts it. The afs object moves to -2
    // after the first push, and duk_pop_2 removes both numbers.
    double start = (duk_get_prop_string(cx, -1, "pos"), duk_to_number(cx, -1));
    double length = (duk_get_prop_string(cx, -2, "size"), duk_to_number(cx, -1));
    duk_pop_2(cx);
    duk_get_prop_string(cx, -1, "fsd");
    push_bytes(cx, name);
    // A missing fsd, a missing name or a non-object record all give the same no-entry error.
    if (!duk_is_object(cx, -2) || !duk_get_prop(cx, -2) || !duk_is_object(cx, -1))
        throw_error(cx, "AFS: no entry '" + name + "' in the archive");
    // Reads one numeric property of the entry record on top of the stack and leaves the stack as
    // it was.
    auto field = [&](const char *f) {
        duk_get_prop_string(cx, -1, f);
        double d = duk_to_number(cx, -1);
        duk_pop(cx);
        return d;
    };
    double pos = field("pos"), csize = field("csize"), size = field("size");
    if (!(size >= 1)) return 1;
    // The record may have been changed by a script: check it again against
    // the archive before reading anything.
    if (!(csize >= 0) || size > 2147483647.0 || pos < start + 8 || pos + csize > start + length - 8)
        throw_error(cx, "AFS: entry '" + name + "' lies outside the archive");
    // A plain size no stream of csize bytes can give is refused before
    // anything is allocated.
    if (size > double(afs::max_plain_size(uint64_t(csize))))
        throw_error(cx, "AFS: damaged entry '" + name + "': " + afs::format_number(size) + " bytes cannot come from " +
                            afs::format_number(csize) + " compressed bytes");
    std::string plain;
    enum { Done, NotOpen, Damaged, NoMemory } outcome = Done;
    {
        RequestGap gap(cx);
        // One stream serves every thread: position and read as one step.
        std::lock_guard<std::mutex> lk(r->lock);
        try {
            // The buffer is allocated inside the try, so a csize too large for memory becomes
            // NoMemory instead of an escaping exception.
            std::string packed(size_t(csize), '\0');
            // Another thread may have closed the stream after the open check above, so it is
            // checked again under the lock.
            if (!r->stream)
                outcome = NotOpen;
            else if (fseeko(r->stream, off_t(pos), SEEK_SET) != 0 ||
                     std::fread(&packed[0], 1, packed.size(), r->stream) != packed.size() ||
                     !afs::inflate_exact(packed.data(), packed.size(), uint64_t(size), plain))
                outcome = Damaged;
        } catch (const std::bad_alloc &) {
            outcome = NoMemory;
        }
    }
    if (outcome == NotOpen) return 1;
    if (outcome == NoMemory) throw_error(cx, kNoMemory);
    if (outcome == Damaged) throw_error(cx, "AFS: damaged entry '" + name + "'");
    push_bytes(cx, plain);
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(file_compress) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "File.compress(<content>)");
    std::string in = get_bytes(cx, real_index(cx, argv[0]));
    // The room the archive format has always granted, or zlib's own bound
    // when that is larger.
    uLongf room = uLongf(double(in.size()) * 1.1 + 12);
    // For example, 1000 input bytes give a room of 1112 unless compressBound asks for more.
    if (room < compressBound(uLong(in.size()))) room = compressBound(uLong(in.size()));
    std::string out;
    int rc = Z_OK;
    bool nomem = false;
    {
        RequestGap gap(cx);
        try {
            out.resize(room);
            rc = compress2(reinterpret_cast<Bytef *>(&out[0]), &room, reinterpret_cast<const Bytef *>(in.data()),
                           uLong(in.size()), Z_DEFAULT_COMPRESSION);
        } catch (const std::bad_alloc &) {
            nomem = true;
        }
    }
    if (nomem) throw_error(cx, kNoMemory);
    report_zlib(rc);
    // compress2 has set room to the size it produced. On failure the result is an empty string,
    // after report_zlib has printed its message.
    out.resize(rc == Z_OK ? room : 0);
    push_bytes(cx, out);
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(file_uncompress) {
    (void)self;
    requireArgs(host_api(), cx, argc, 2, "File.uncompress(<content>, <result size>)");
    std::string in = get_bytes(cx, real_index(cx, argv[0]));
    int32_t size = arg_int32(cx, argv[1]);
    // A negative size asks for nothing. For example, a 10-byte input caps the size at 10384.
    if (size < 0) size = 0;
    // No stream gives more than this: a larger capacity would only cost
    // memory.
    if (uint64_t(size) > afs::max_plain_size(in.size())) size = int32_t(afs::max_plain_size(in.size()));
    std::string out;
    uLongf n = 0;
    int rc = Z_OK;
    bool nomem = false;
    {
        RequestGap gap(cx);
        try {
            out.resize(size_t(size));
        } catch (const std::bad_alloc &) {
            nomem = true;
        }
        z_stream zs{};
        // Inflate by hand so a short buffer still yields what fits.
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = uInt(in.size());
        // An empty buffer is passed as a null pointer with no room.
        zs.next_out = reinterpret_cast<Bytef *>(out.empty() ? nullptr : &out[0]);
        zs.avail_out = uInt(out.size());
        // After an allocation failure zlib is not started at all; the throw below then ends the
        // call.
        rc = nomem ? Z_MEM_ERROR : inflateInit(&zs);
        if (rc == Z_OK) {
            // A single Z_FINISH call. Stream end is success. Z_BUF_ERROR with room left means the
            // input ran out and is turned into a silent data error. Z_OK, or Z_BUF_ERROR with a
            // full buffer, means the size was too small and is reported as a buffer error.
            rc = inflate(&zs, Z_FINISH);
            if (rc == Z_STREAM_END)
                rc = Z_OK;
            else if (rc == Z_BUF_ERROR && zs.avail_out > 0)
                rc = Z_DATA_ERROR;  // input ended early: data error, not reported
            else if (rc == Z_OK)
                rc = Z_BUF_ERROR;
            // The bytes produced so far are kept in every case, so a short buffer yields its first
            // size bytes.
            n = zs.total_out;
            inflateEnd(&zs);
        }
    }
    if (nomem) throw_error(cx, kNoMemory);
    report_zlib(rc);
    out.resize(n);
    push_bytes(cx, out);
    *rval = duk_get_top_index(cx);
    return 1;
}

} // namespace kst
