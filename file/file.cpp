// File objects and file-system functions.
#include "file/file.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/bytes.h"
#include "host/engine.h"
#include "platform/fs.h"

namespace kst {

namespace {


// Takes the argument as text and converts it with native_path before any system call uses it.
std::string arg_path(duk_context *cx, kst_value v) { return native_path(get_text(cx, real_index(cx, v))); }

// Defines name on obj as a read-only number; each call replaces the earlier value.
void set_number(duk_context *cx, kst_value obj, const char *name, double d) {
    duk_push_number(cx, d);
    def_readonly(cx, real_index(cx, obj), name);
}

kst_value result_bool(bool b) { return KST_BOOL(b); }

} // namespace

// Gives the record that file_ctor attached. It is null once file_finalize has run or when the
// object has none, so every caller checks for null.
FileRecord *file_record(duk_context *cx, kst_value self) {
    return static_cast<FileRecord *>(host_api()->JS_GetPrivate(cx, self));
}

// The pos property mirrors r->position, which read, write and seek update from ftell.
void file_define_pos(duk_context *cx, kst_value self, FileRecord *r) {
    set_number(cx, self, "pos", r->position);
}

// path and mode are defined on the object first and then read back, so the stream opens with
// exactly the stored values. An empty mode opens nothing. On failure, length and time keep their
// earlier values. The result is true only when fopen succeeded.
static int do_open(duk_context *cx, kst_value self, kst_value path, kst_value mode, FileRecord *r) {
    duk_idx_t o = real_index(cx, self);
    duk_dup(cx, real_index(cx, path));
    def_readonly(cx, o, "path");
    duk_dup(cx, real_index(cx, mode));
    def_readonly(cx, o, "mode");
    duk_get_prop_string(cx, o, "path");
    std::string p = native_path(get_text(cx, -1));
    duk_get_prop_string(cx, o, "mode");
    std::string m = get_bytes(cx, -1);
    duk_pop_2(cx);
    bool ok = false;
    {
        RequestGap gap(cx);
        std::lock_guard<std::mutex> lk(r->lock);
        // A record opened again lets go of its earlier stream.
        if (r->stream) {
            std::fclose(r->stream);
            r->stream = nullptr;
        }
        FILE *f = m.empty() ? nullptr : std::fopen(p.c_str(), m.c_str());
        if (f) {
            struct stat st;
            if (fstat(fileno(f), &st) == 0) {
                // A size above INT32_MAX is clamped to INT32_MAX. The time is kept in seconds and
                // turned into milliseconds when it is defined.
                r->length = int32_t(st.st_size > INT32_MAX ? INT32_MAX : st.st_size);
                r->time = int64_t(st.st_mtime);
            }
            r->stream = f;
            ok = true;
        }
    }
    set_number(cx, self, "length", r->length);
    set_number(cx, self, "time", double(r->time) * 1000.0);
    file_define_pos(cx, self, r);
    return ok;
}

// Each object gets its own record. The file is opened only when exactly two arguments are given,
// and a failed open is not reported here.
static KST_NATIVE(file_ctor) {
    (void)rval;
    auto *r = new FileRecord;
    host_api()->JS_SetPrivate(cx, self, r);
    if (argc == 2) do_open(cx, self, argv[0], argv[1], r);
    return 1;
}

// The private pointer is cleared before the record is freed, so a later file_record call gives
// null instead of freed memory.
static void file_finalize(duk_context *cx, kst_value obj) {
    FileRecord *r = file_record(cx, obj);
    if (!r) return;
    host_api()->JS_SetPrivate(cx, obj, nullptr);
    if (r->stream) std::fclose(r->stream);
    delete r;
}

static KST_NATIVE(file_open) {
    require_args(cx, argc, 2, "File.open(<path>, <mode>)");
    FileRecord *r = file_record(cx, self);
    if (!r) return *rval = KST_FALSE, 1;
    *rval = result_bool(do_open(cx, self, argv[0], argv[1], r));
    return 1;
}

static KST_NATIVE(file_close) {
    (void)argc; (void)argv; (void)rval;
    FileRecord *r = file_record(cx, self);
    if (!r) return 1;
    // The gap and the lock are held until the function returns, so fclose never races a read or
    // write on another thread.
    RequestGap gap(cx);
    std::lock_guard<std::mutex> lk(r->lock);
    if (r->stream) {
        std::fclose(r->stream);
        r->stream = nullptr;
    }
    return 1;
}

// With no count, or an undefined one, it asks for length bytes, the size when the file was opened,
// not the bytes left to read. A negative count reads nothing. The unlocked stream check is only a
// shortcut; the check under the lock decides.
static KST_NATIVE(file_read) {
    FileRecord *r = file_record(cx, self);
    if (!r || !r->stream) return 1;
    int32_t want = (argc > 0 && argv[0] != KST_VOID) ? arg_int32(cx, argv[0]) : r->length;
    if (want < 0) want = 0;
    std::string buf;
    bool open = true;
    {
        RequestGap gap(cx);
        std::lock_guard<std::mutex> lk(r->lock);
        if (!r->stream) {
            open = false;
        } else {
            buf.resize(size_t(want));
            size_t n = want ? std::fread(&buf[0], 1, size_t(want), r->stream) : 0;
            buf.resize(n);
            // A read-only stream refuses writes and a write-only one reads
            // nothing; either way the error must not stick.
            std::clearerr(r->stream);
            r->position = int32_t(std::ftell(r->stream));
        }
    }
    if (!open) return 1;
    file_define_pos(cx, self, r);
    push_bytes(cx, buf);
    *rval = duk_get_top_index(cx);
    return 1;
}

// Returns the number of bytes written, which can be less than asked; empty content writes nothing.
static KST_NATIVE(file_write) {
    require_args(cx, argc, 1, "File.write(<content>)");
    FileRecord *r = file_record(cx, self);
    if (!r || !r->stream) return 1;
    std::string data = get_bytes(cx, real_index(cx, argv[0]));
    size_t n = 0;
    bool open = true;
    {
        RequestGap gap(cx);
        std::lock_guard<std::mutex> lk(r->lock);
        if (!r->stream) {
            open = false;
        } else {
            n = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), r->stream);
            std::clearerr(r->stream);
            r->position = int32_t(std::ftell(r->stream));
        }
    }
    if (!open) return 1;
    file_define_pos(cx, self, r);
    duk_push_number(cx, double(n));
    *rval = duk_get_top_index(cx);
    return 1;
}

static KST_NATIVE(file_seek) {
    (void)rval;
    require_args(cx, argc, 1, "File.seek(<pos>)");
    FileRecord *r = file_record(cx, self);
    if (!r || !r->stream) return 1;
    int32_t pos = arg_int32(cx, argv[0]);
    {
        RequestGap gap(cx);
        std::lock_guard<std::mutex> lk(r->lock);
        if (!r->stream) return 1;
        // A non-negative pos counts from the start and a negative one from the end, so -10 lands
        // 10 bytes before the end. Zero seeks to the start.
        std::fseek(r->stream, pos, pos >= 0 ? SEEK_SET : SEEK_END);
        r->position = int32_t(std::ftell(r->stream));
    }
    file_define_pos(cx, self, r);
    return 1;
}

// Returns false when stat fails. Anything that is not a directory, links and devices included, is
// reported as "file". The time is in milliseconds.
static KST_NATIVE(file_status) {
    (void)self;
    require_args(cx, argc, 1, "File.status(<path>)");
    std::string p = arg_path(cx, argv[0]);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return *rval = KST_FALSE, 1;
    duk_push_object(cx);
    duk_idx_t o = duk_get_top_index(cx);
    duk_push_number(cx, double(int32_t(st.st_size)));
    def_readonly(cx, o, "size");
    duk_push_number(cx, double(st.st_mtime) * 1000.0);
    def_readonly(cx, o, "time");
    duk_push_string(cx, S_ISDIR(st.st_mode) ? "dir" : "file");
    def_readonly(cx, o, "type");
    *rval = o;
    return 1;
}

// The one-path operations: true when the system call succeeds.
static int path_call(duk_context *cx, int argc, kst_value *argv, kst_value *rval, const char *usage,
                     int (*op)(const char *)) {
    require_args(cx, argc, 1, usage);
    *rval = result_bool(op(arg_path(cx, argv[0]).c_str()) == 0);
    return 1;
}

// The 0777 permissions are reduced by the process umask, as usual for mkdir.
static int make_dir(const char *path) { return ::mkdir(path, 0777); }

static KST_NATIVE(file_remove) {
    (void)self;
    return path_call(cx, argc, argv, rval, "File.remove(<path>)", ::unlink);
}

static KST_NATIVE(file_setTime) {
    (void)self;
    require_args(cx, argc, 2, "File.setTime(<path>, <time>)");
    std::string p = arg_path(cx, argv[0]);
    double ms = arg_number(cx, argv[1]);
    // Milliseconds to seconds, truncated toward zero in 64-bit arithmetic.
    int64_t secs = (ms == ms) ? int64_t(ms) / 1000 : 0;
    struct timeval tv[2];
    // The access and modification times are both set to the same whole second.
    tv[0].tv_sec = tv[1].tv_sec = time_t(secs);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    *rval = result_bool(utimes(p.c_str(), tv) == 0);
    return 1;
}

static KST_NATIVE(file_createDir) {
    (void)self;
    return path_call(cx, argc, argv, rval, "File.createDir(<path>)", make_dir);
}

static KST_NATIVE(file_changeDir) {
    (void)self;
    return path_call(cx, argc, argv, rval, "File.changeDir(<path>)", ::chdir);
}

static KST_NATIVE(file_openDir) {
    (void)self;
    require_args(cx, argc, 1, "File.openDir(<path>)");
    // The pattern is passed to list_dir as given, without native_path. Each result is a {name,
    // type} object.
    std::string pattern = get_text(cx, real_index(cx, argv[0]));
    std::vector<DirEntry> entries;
    {
        RequestGap gap(cx);
        entries = list_dir(pattern);
    }
    duk_push_array(cx);
    duk_idx_t a = duk_get_top_index(cx);
    for (size_t i = 0; i < entries.size(); i++) {
        duk_push_object(cx);
        push_bytes(cx, entries[i].name);
        def_readonly(cx, -2, "name");
        duk_push_string(cx, entries[i].dir ? "dir" : "file");
        def_readonly(cx, -2, "type");
        duk_put_prop_index(cx, a, duk_uarridx_t(i));
    }
    *rval = a;
    return 1;
}

static KST_NATIVE(file_removeDir) {
    (void)self;
    return path_call(cx, argc, argv, rval, "File.removeDir(<path>)", ::rmdir);
}

// Replaces `to` by `from` in one step (atomic within a file system): what a
// safe save of a settings file ends with.
static KST_NATIVE(file_rename) {
    (void)self;
    require_args(cx, argc, 2, "File.rename(<from>, <to>)");
    std::string from = arg_path(cx, argv[0]), to = arg_path(cx, argv[1]);
    *rval = result_bool(::rename(from.c_str(), to.c_str()) == 0);
    return 1;
}

// Sets the permission bits (a number such as 0755): packages and unpacked
// programs must be executable.
static KST_NATIVE(file_setMode) {
    (void)self;
    require_args(cx, argc, 2, "File.setMode(<path>, <mode>)");
    std::string p = arg_path(cx, argv[0]);
    int32_t mode = arg_int32(cx, argv[1]);
    *rval = result_bool(mode >= 0 && ::chmod(p.c_str(), mode_t(mode) & 07777) == 0);
    return 1;
}

static KST_NATIVE(file_getCurrentWorkingDir) {
    (void)self; (void)argc; (void)argv;
    char buf[PATH_MAX];
    // When getcwd fails, for example because the path is longer than PATH_MAX, the call returns
    // with no result.
    if (!getcwd(buf, sizeof buf)) return 1;
    duk_push_string(cx, buf);
    *rval = duk_get_top_index(cx);
    return 1;
}

// Each table ends with a null entry. The number in each entry is the declared argument count given
// to initClass.
static const kst_function_spec kFileMethods[] = {
    {"open", file_open, 2},       {"close", file_close, 0},     {"read", file_read, 1},
    {"write", file_write, 1},     {"seek", file_seek, 1},       {"initAFS", file_initAFS, 0},
    {"extract", file_extract, 0}, {nullptr, nullptr, 0},
};

static const kst_function_spec kFileStatics[] = {
    {"compress", file_compress, 1},
    {"uncompress", file_uncompress, 1},
    {"status", file_status, 1},
    {"remove", file_remove, 1},
    {"setTime", file_setTime, 2},
    {"createDir", file_createDir, 1},
    {"changeDir", file_changeDir, 1},
    {"openDir", file_openDir, 1},
    {"removeDir", file_removeDir, 1},
    {"getCurrentWorkingDir", file_getCurrentWorkingDir, 0},
    {"rename", file_rename, 2},
    {"setMode", file_setMode, 2},
    {nullptr, nullptr, 0},
};

// Registers the File class with its constructor, instance methods, static functions and finalizer.
void file_init(duk_context *cx, const kst_host_api *api) {
    api->initClass(cx, "File", file_ctor, 0, nullptr, kFileMethods, nullptr, kFileStatics, file_finalize);
}

} // namespace kst
