#include "host/reporter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/bytes.h"
#include "host/crash_guard.h"
#include "host/native.h"

namespace kst {

namespace {

bool script_running(duk_context *cx) {
    duk_inspect_callstack_entry(cx, -1);
    bool running = !duk_is_undefined(cx, -1);
    duk_pop(cx);
    return running;
}

std::string line_of(const char *src, size_t len, long line) {
    const char *p = src, *end = src + len;
    for (long l = 1; l < line && p < end; l++) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl) return std::string();
        p = nl + 1;
    }
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    return std::string(p, nl ? size_t(nl - p) : size_t(end - p));
}

} // namespace

int evaluate_source(duk_context *cx, const char *fileName, const char *source, size_t len,
                    kst_value *result) {
    GuardedEvaluation guard(cx, source);
    push_bytes(cx, source, len);
    push_bytes(cx, fileName, std::strlen(fileName));
    // Eval-style compilation gives the completion value of the text, as a
    // script evaluation is expected to; declarations still land on the
    // shared global object.
    int rc = duk_pcompile(cx, DUK_COMPILE_EVAL);
    if (rc == 0) rc = duk_pcall(cx, 0);
    duk_idx_t top = duk_get_top_index(cx);
    if (rc != 0 && !script_running(cx)) report_error(cx, top, source, len);
    if (result)
        *result = classify(cx, top);
    else
        duk_pop(cx);
    return rc == 0;
}

void report_error(duk_context *cx, duk_idx_t err, const char *source, size_t len) {
    err = duk_normalize_index(cx, err);
    std::string file, message;
    long line = 0;
    bool syntax = false;
    if (duk_is_error(cx, err)) {
        duk_get_prop_string(cx, err, "fileName");
        if (duk_is_string(cx, -1)) file = get_bytes(cx, -1);
        duk_pop(cx);
        duk_get_prop_string(cx, err, "lineNumber");
        line = long(duk_get_int(cx, -1));
        duk_pop(cx);
        syntax = duk_get_error_code(cx, err) == DUK_ERR_SYNTAX_ERROR;
        // "Name: message", whatever a script made of Error's toString.
        duk_get_prop_string(cx, err, "name");
        std::string name = duk_is_string(cx, -1) ? get_bytes(cx, -1) : std::string("Error");
        duk_pop(cx);
        duk_get_prop_string(cx, err, "message");
        std::string text = duk_is_undefined(cx, -1) ? std::string() : get_bytes(cx, -1);
        duk_pop(cx);
        message = text.empty() ? name : name + ": " + text;
    } else {
        duk_dup(cx, err);
        message = "uncaught exception: " + get_bytes(cx, -1);
        duk_pop(cx);
    }
    if (!file.empty() && line > 0)
        std::printf("%s:%ld %s\n", file.c_str(), line, message.c_str());
    else
        std::printf("%s\n", message.c_str());
    if (syntax && line > 0 && source) {
        std::string text = line_of(source, len, line);
        if (!text.empty()) {
            std::printf("%s\n", text.c_str());
            // The engine reports the line of a syntax error but no column.
            // The offending token lies on that line, at the latest where the
            // line ends, so the marker points at the line's last character.
            std::string marker;
            for (size_t i = 0; i + 1 < text.size(); i++) {
                if (text[i] == '\t') {
                    do marker.push_back('-'); while (marker.size() % 8);
                } else {
                    marker.push_back('-');
                }
            }
            std::printf("%s^\n", marker.c_str());
        }
    }
    std::fflush(stdout);
}

} // namespace kst
