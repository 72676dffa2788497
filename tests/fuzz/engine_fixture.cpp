/*
 * Keeps one engine context per process for the fuzz harnesses. engine_start builds it on the first
 * call only: it defines System and File, runs a loader that supplies include() and empty argv and
 * envp, and then includes the harness scripts and checks.js. engine_call invokes a named global
 * with the input, and report aborts on any non-empty result.
 */
#include "tests/fuzz/engine_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/file.h"
#include "host/bytes.h"
#include "host/engine.h"
#include "host/native.h"
#include "host/reporter.h"
#include "system/system.h"

namespace kst {
namespace fuzz {

namespace {

duk_context *g_cx = nullptr;

// Scripts come from disk, as in the bare host; nothing else of the
// bootstrap is needed by the readers.
const char kLoader[] = R"JS(
var argv = ['kestun'];
var envp = {};
function include(fileName) {
    if (Object.prototype.hasOwnProperty.call(include.list, fileName)) return;
    include.list[fileName] = true;
    var f = new File(fileName, 'rb');
    var text = f.read();
    f.close();
    if (text === undefined) throw new Error("Unable to load '" + fileName + "'");
    System.evaluate(fileName, text);
}
include.list = {};
)JS";

void evaluate_or_die(const std::string &what, const std::string &src) {
    kst_value result;
    if (!evaluate_source(g_cx, what.c_str(), src.data(), src.size(), &result)) {
        std::fprintf(stderr, "fuzz: setting up the engine failed at %s\n", what.c_str());
        std::abort();
    }
    // Pops the value the evaluation leaves, so the stack stays empty between setup steps.
    duk_pop(g_cx);
}

} // namespace

void engine_start(const char *const *scripts) {
    if (g_cx) return;
    // This is needed because include() opens scripts by relative path from the source tree.
    if (chdir(KESTUN_SOURCE_DIR) != 0) {
        std::perror("fuzz: chdir to the source tree");
        std::abort();
    }
    g_cx = engine_setup();
    const kst_host_api *api = host_api();
    system_init(g_cx, api);
    file_init(g_cx, api);
    duk_set_top(g_cx, 0);
    evaluate_or_die("loader", kLoader);
    for (const char *const *s = scripts; *s; s++)
        evaluate_or_die(*s, std::string("include('") + *s + "');");
    evaluate_or_die("checks", "include('tests/fuzz/checks.js');");
}

std::string engine_call(const char *fn, const uint8_t *data, size_t size) {
    duk_context *cx = g_cx;
    // The saved top is restored after every call, whether the call threw or not, so repeated
    // inputs never grow the stack. On failure the top value is the error, which gets the "threw: "
    // prefix.
    duk_idx_t top = duk_get_top(cx);
    duk_get_global_string(cx, fn);
    push_bytes(cx, reinterpret_cast<const char *>(data), size);
    std::string out;
    if (duk_pcall(cx, 1) != 0) out = "threw: ";
    out += duk_safe_to_string(cx, -1);
    duk_set_top(cx, top);
    return out;
}

// An empty problem means the script's check passed.
void report(const char *harness, const std::string &problem) {
    if (problem.empty()) return;
    std::fprintf(stderr, "%s: %s\n", harness, problem.c_str());
    std::abort();
}

} // namespace fuzz
} // namespace kst
