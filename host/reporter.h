// Evaluation of script text and the host error reporter.
#pragma once
#include <cstddef>
#include "host/host_api.h"

namespace kst {

// Evaluates 8-bit source (one character per byte) on cx against the shared
// global object, inside the crash guard. On success pushes the completion
// value; on failure pushes the thrown value and, when nothing called this
// evaluation from script, prints it with report_error. *result (if given)
// receives the pushed value; without it the value is popped.
int evaluate_source(duk_context *cx, const char *fileName, const char *source, size_t len,
                    kst_value *result);

// Prints an uncaught error: "file:line message", and for a syntax error the
// offending source line with a marker line under it.
void report_error(duk_context *cx, duk_idx_t err, const char *source, size_t len);

} // namespace kst
