// The native File class.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include "host/native.h"

namespace kst {

// The private record of a File object. Its lock serialises use of the
// stream and guards every field: threads that share one object read the
// fields only under it. It is taken with the request left, since a holder
// may block.
struct FileRecord {
    FILE *stream = nullptr;
    int32_t position = 0;
    int32_t length = 0;
    int64_t time = 0;  // seconds
    std::mutex lock;
};

void file_init(duk_context *cx, const kst_host_api *api);
FileRecord *file_record(duk_context *cx, kst_value self);
// Whether the record has a stream now (takes the lock).
bool file_is_open(duk_context *cx, FileRecord *r);
// Defines `pos` on the object: a position read under the record's lock.
void file_define_pos(duk_context *cx, kst_value self, int32_t position);

// archive.cpp
KST_NATIVE(file_initAFS);
KST_NATIVE(file_extract);
KST_NATIVE(file_compress);
KST_NATIVE(file_uncompress);

} // namespace kst
