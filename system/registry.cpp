// Registry access of System, over the file-backed store of the platform
// layer. Every value is text.
#include <algorithm>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/engine.h"
#include "platform/registry_store.h"
#include "system/props.h"
#include "system/system.h"

namespace kst {

namespace {

// A request without a root property reads LocalMachine; absent path, key, value or def stay empty.
struct RegRequest {
    RegRoot root = RegRoot::LocalMachine;
    std::string path, key, value, def;
};

// Throws when the first argument is missing, undefined or null; root is read in its 8-bit form,
// the other properties as UTF-8 text.
RegRequest read_request(duk_context *cx, int argc, kst_value *argv) {
    if (argc < 1 || argv[0] == KST_VOID || argv[0] == KST_NULL) throw_error(cx, "System: regRequest is undefined");
    duk_idx_t o = real_index(cx, argv[0]);
    RegRequest r;
    std::string root;
    if (prop_bytes(cx, o, "root", &root)) r.root = registry_root(root);
    prop_text(cx, o, "path", &r.path);
    prop_text(cx, o, "key", &r.key);
    prop_text(cx, o, "value", &r.value);
    prop_text(cx, o, "def", &r.def);
    return r;
}

// Runs a store operation outside the request; a damaged store file
// becomes a script error once the request is back.
template <class Fn>
void with_store(duk_context *cx, Fn fn) {
    std::string error;
    {
        RequestGap gap(cx);
        try {
            fn();
        } catch (const RegistryDamaged &e) {
            error = e.what();
        } catch (const std::exception &e) {
            error = std::string("Registry error: ") + e.what();
        }
    }
    // The error is thrown only after the gap has closed, because raising a script error needs the
    // request held again.
    if (!error.empty()) throw_error(cx, error);
}

} // namespace

KST_NATIVE(sys_getRegistry) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.getRegistry(<regRequest>)");
    RegRequest r = read_request(cx, argc, argv);
    std::string value;
    bool found = false;
    with_store(cx, [&] { found = registry_get(r.root, r.path, r.key, &value); });
    // Text ends at its first zero character; an empty text reads as nothing.
    if (found) value.resize(std::min(value.size(), value.find('\0')));
    // For example a stored "ab\0c" returns "ab"; a key not found, or a value empty after the cut,
    // returns def, which is empty when the request has none.
    const std::string &out = found && !value.empty() ? value : r.def;
    push_bytes(cx, out);
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(sys_enumRegistry) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.enumRegistry(<regRequest>)");
    RegRequest r = read_request(cx, argc, argv);
    std::vector<std::string> names;
    bool found = false;
    with_store(cx, [&] { found = registry_enum(r.root, r.path, &names); });
    // A path that is not found returns without setting rval, unlike a found path with no names,
    // which returns an empty array.
    if (!found) return 1;
    duk_idx_t arr = duk_push_array(cx);
    for (size_t i = 0; i < names.size(); i++) {
        push_bytes(cx, names[i]);
        duk_put_prop_index(cx, arr, duk_uarridx_t(i));
    }
    *rval = arr;
    return 1;
}

// Takes no argument check of its own: read_request throws when the request is missing; the value
// is stored as text and nothing is returned.
KST_NATIVE(sys_setRegistry) {
    (void)self; (void)rval;
    RegRequest r = read_request(cx, argc, argv);
    with_store(cx, [&] { registry_set(r.root, r.path, r.key, r.value); });
    return 1;
}

KST_NATIVE(sys_delRegistry) {
    (void)self; (void)rval;
    RegRequest r = read_request(cx, argc, argv);
    // Store failures reach the script as errors through with_store; success returns nothing.
    with_store(cx, [&] { registry_delete(r.root, r.path, r.key); });
    return 1;
}

} // namespace kst
