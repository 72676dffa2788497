// XML text to a small tree of script objects, on expat. Documents come
// from devices and peers: document type declarations are refused outright,
// so no entity is ever declared or expanded, and nesting is bounded.
#include <expat.h>

#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/engine.h"
#include "system/system.h"

namespace kst {

namespace {

constexpr int kMaxDepth = 512;

struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    // A child k >= 0 is nodes[k]; k < 0 is texts[-1 - k].
    std::vector<int> kids;
};

struct Tree {
    XML_Parser parser = nullptr;
    std::vector<Node> nodes;
    std::vector<std::string> texts;
    std::vector<int> open;  // indexes of the elements not yet closed
    std::string refused;    // why we stopped the parser ourselves
    bool lastWasText = false;

    void stop(const char *why) {
        if (refused.empty()) refused = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL on_start(void *ud, const XML_Char *name, const XML_Char **atts) {
    Tree *t = static_cast<Tree *>(ud);
    if (int(t->open.size()) >= kMaxDepth) return t->stop("elements nested too deeply");
    Node n;
    n.name = name;
    for (int i = 0; atts[i]; i += 2) n.attrs.emplace_back(atts[i], atts[i + 1]);
    int idx = int(t->nodes.size());
    t->nodes.push_back(std::move(n));
    if (!t->open.empty()) t->nodes[size_t(t->open.back())].kids.push_back(idx);
    t->open.push_back(idx);
    t->lastWasText = false;
}

void XMLCALL on_end(void *ud, const XML_Char *) {
    Tree *t = static_cast<Tree *>(ud);
    if (!t->open.empty()) t->open.pop_back();
    t->lastWasText = false;
}

void XMLCALL on_text(void *ud, const XML_Char *s, int len) {
    Tree *t = static_cast<Tree *>(ud);
    if (t->open.empty()) return;
    // Expat hands text over in pieces; neighbours join into one child.
    if (t->lastWasText) {
        t->texts.back().append(s, size_t(len));
        return;
    }
    t->texts.emplace_back(s, size_t(len));
    t->nodes[size_t(t->open.back())].kids.push_back(-int(t->texts.size()));
    t->lastWasText = true;
}

void XMLCALL on_doctype(void *ud, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Tree *>(ud)->stop("document type declarations are refused");
}

void XMLCALL on_entity_decl(void *ud, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                            const XML_Char *, const XML_Char *, const XML_Char *) {
    static_cast<Tree *>(ud)->stop("entity declarations are refused");
}

// Parses without touching the engine; false with a message on failure.
bool parse(Tree &t, const std::string &text, std::string &err) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) {
        err = "out of memory";
        return false;
    }
    t.parser = p;
    XML_SetUserData(p, &t);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetStartDoctypeDeclHandler(p, on_doctype);
    XML_SetEntityDeclHandler(p, on_entity_decl);
    bool ok = XML_Parse(p, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        if (!t.refused.empty())
            err = t.refused;
        else
            err = XML_ErrorString(XML_GetErrorCode(p));
        err += " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(p));
    }
    XML_ParserFree(p);
    t.parser = nullptr;
    return ok;
}

void push_text(duk_context *cx, const std::string &s) { duk_push_lstring(cx, s.data(), s.size()); }

// Pushes nodes[idx] as {name, attributes, children} with the prototype
// at proto (DUK_INVALID_INDEX for none). Depth is bounded by the parser.
void push_node(duk_context *cx, const Tree &t, int idx, duk_idx_t proto, bool fragment) {
    const Node &n = t.nodes[size_t(idx)];
    duk_require_stack(cx, 8);
    duk_idx_t o = duk_push_object(cx);
    if (proto != DUK_INVALID_INDEX) {
        duk_dup(cx, proto);
        duk_set_prototype(cx, o);
    }
    push_text(cx, fragment ? std::string() : n.name);
    duk_put_prop_string(cx, o, "name");
    duk_idx_t a = duk_push_object(cx);
    for (const auto &kv : n.attrs) {
        // Defined, so a name such as "__proto__" stays an attribute.
        push_text(cx, kv.first);
        push_text(cx, kv.second);
        duk_def_prop(cx, a, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                                DUK_DEFPROP_SET_CONFIGURABLE);
    }
    duk_put_prop_string(cx, o, "attributes");
    duk_idx_t c = duk_push_array(cx);
    duk_uarridx_t k = 0;
    for (int kid : n.kids) {
        if (kid >= 0)
            push_node(cx, t, kid, proto, false);
        else
            push_text(cx, t.texts[size_t(-1 - kid)]);
        duk_put_prop_index(cx, c, k++);
    }
    duk_put_prop_string(cx, o, "children");
}

} // namespace

KST_NATIVE(sys_parseXMLText) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.parseXMLText(<text>[, <prototype>[, <fragment>]])");
    // The text goes to expat in the engine's own UTF-8 form and its strings
    // come back in the same form, so every character passes unchanged.
    std::string text = get_engine_text(cx, real_index(cx, argv[0]));
    duk_idx_t proto = DUK_INVALID_INDEX;
    if (argc > 1 && argv[1] != KST_VOID && argv[1] != KST_NULL && duk_is_object(cx, real_index(cx, argv[1]))) proto = real_index(cx, argv[1]);
    bool fragment = argc > 2 && argv[2] == KST_TRUE;
    // Several top-level elements are read inside a wrapper element that
    // stands for the list.
    if (fragment) text = "<fragment>" + text + "</fragment>";
    Tree t;
    std::string err;
    bool ok;
    {
        RequestGap gap(cx);
        ok = parse(t, text, err);
    }
    if (!ok) throw_error(cx, "XML: " + err);
    if (t.nodes.empty()) throw_error(cx, "XML: no element");
    // Between the elements of a list only white space may stand.
    if (fragment) {
        for (int kid : t.nodes[0].kids) {
            if (kid >= 0) continue;
            const std::string &s = t.texts[size_t(-1 - kid)];
            if (s.find_first_not_of(" \t\r\n") != std::string::npos)
                throw_error(cx, "XML: junk after document element (text outside the elements)");
        }
    }
    push_node(cx, t, 0, proto, fragment);
    *rval = duk_get_top_index(cx);
    return 1;
}

} // namespace kst
