// The Snmp class: SNMP v1 and v3 manager sessions over Net-SNMP's
// single-session API.
//
// Net-SNMP is built without its own locking, and v3 keeps process-wide state
// (users, engine times). Every library call therefore runs under one mutex;
// the waits for answers run outside it and outside the engine request, so a
// slow agent holds up neither the scripts nor the other sessions.
//
// No MIB is ever loaded: identifiers are numeric only, values are turned
// into script values here. The configured timeout is in milliseconds and is
// the whole wait for one request (no retransmission).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "module_glue.h"

namespace kstmod {

// Set by initModule before the class is defined; all natives and the glue helpers read it.
const kst_host_api *api = nullptr;

namespace {
// Also guards each Session's sessp, busy and closeWanted, which Busy, snmpClose and snmpFinalize
// change under it.
std::mutex netsnmp;   // guards every Net-SNMP call
// Makes initLibrary run once per process, even when init runs for several contexts.
std::once_flag initialised;
// Sessions of collected objects whose close found the library busy; closed
// by the next caller that holds the library lock.
std::mutex orphanLock;
// Filled only by snmpFinalize and emptied only by closeOrphans, which runs only in snmpOpen, so
// deferred closes wait for the next open.
std::vector<void *> orphans;

// Called with the library lock held.
void closeOrphans() {
    // The list is swapped out so orphanLock is held only briefly. snmpFinalize takes orphanLock
    // only when it could not get the library lock, so the two locks never wait on each other in
    // reverse order.
    std::vector<void *> list;
    {
        std::lock_guard<std::mutex> lock(orphanLock);
        list.swap(orphans);
    }
    for (void *sessp : list) snmp_sess_close(sessp);
}

void initLibrary() {
    // No configuration or persistent files, no MIB files: the module is a
    // plain numeric manager whose only settings come from the scripts.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    // An empty MIB directory and an empty MIB list mean init_snmp loads no MIB at all.
    netsnmp_set_mib_directory("");
    netsnmp_config_remember(const_cast<char *>("mibs :"));
    init_snmp("kestun");
}

// Kept as the Snmp object's private data. busy and closeWanted let a close() that arrives during a
// request be performed by that request's Busy when it finishes.
struct Session {
    void *sessp = nullptr;     // Net-SNMP single session, null when closed
    int version = 0;
    std::string ipAddress;
    int busy = 0;              // requests in flight (normally 0 or 1)
    bool closeWanted = false;  // close() came while busy: the last request closes
};

// A variable as read from an answer, kept in native memory until the thread
// is back in the request.
struct Variable {
    std::string oid;
    // kind decides which value property variableValue sets; None gives an object with no value.
    enum Kind { None, Number, Text } kind = None;
    double number = 0;
    std::string text;
    std::string error;
};

// leadingDot records how the script wrote the identifier, so the answers are written back the same
// way.
struct Oid {
    oid ids[MAX_OID_LEN];
    size_t len = 0;
    bool leadingDot = false;
};

Session *record(duk_context *cx, kst_value self) {
    auto *s = static_cast<Session *>(api->JS_GetPrivate(cx, self));
    if (!s) api->JS_ReportError(cx, "Snmp: not a session object");
    return s;
}

// Dotted numbers only, with or without a leading ".".
bool parseOid(const std::string &text, Oid &out) {
    // For example, ".1.3.6" gives leadingDot true and ids {1,3,6}. "1." and "1..3" fail on the
    // empty part, "1" fails with fewer than two parts, and a part above 4294967295 fails.
    const char *p = text.c_str();
    out.leadingDot = *p == '.';
    if (out.leadingDot) ++p;
    out.len = 0;
    while (*p) {
        // The length is checked before writing, so ids can never be written past MAX_OID_LEN.
        if (*p < '0' || *p > '9' || out.len >= MAX_OID_LEN) return false;
        unsigned long long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (v > 0xFFFFFFFFull) return false;
        }
        out.ids[out.len++] = oid(v);
        if (*p == '.') {
            ++p;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    return out.len >= 2;
}

// For ids {1,3,6}, this gives "1.3.6", or ".1.3.6" when leadingDot is true.
std::string oidText(const oid *ids, size_t len, bool leadingDot) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        if (i || leadingDot) s += '.';
        s += std::to_string(static_cast<unsigned long>(ids[i]));
    }
    return s;
}

Variable convert(const netsnmp_variable_list *vb, bool leadingDot) {
    Variable v;
    v.oid = oidText(vb->name, vb->name_length, leadingDot);
    switch (vb->type) {
    case ASN_INTEGER:
        v.kind = Variable::Number;
        v.number = double(*vb->val.integer);
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        v.kind = Variable::Number;
        // Unsigned types are masked to 32 bits, so a value that sits in the long as -1 becomes
        // 4294967295.
        v.number = double(static_cast<unsigned long>(*vb->val.integer) & 0xFFFFFFFFul);
        break;
    case ASN_COUNTER64:
        v.kind = Variable::Number;
        // high times 2^32 plus low; a double holds this exactly only up to 2^53, and larger
        // counters are rounded.
        v.number = double(vb->val.counter64->high) * 4294967296.0 + double(vb->val.counter64->low);
        break;
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
    case ASN_BIT_STR:
        v.kind = Variable::Text;
        v.text.assign(reinterpret_cast<const char *>(vb->val.string), vb->val_len);
        break;
    case ASN_OBJECT_ID:
        v.kind = Variable::Text;
        // Identifier values always get the leading dot, whatever form the request used; val_len
        // counts bytes, hence the division.
        v.text = oidText(vb->val.objid, vb->val_len / sizeof(oid), true);
        break;
    case ASN_IPADDRESS:
        v.kind = Variable::Text;
        // An address that is not 4 bytes long yields an empty text.
        if (vb->val_len == 4) {
            const unsigned char *a = vb->val.string;
            v.text = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                     std::to_string(a[3]);
        }
        break;
    // A NULL value leaves kind None, so the object has an oid and no value.
    case ASN_NULL:
        break;
    // SNMP exception values carry only an error, with no value.
    case SNMP_NOSUCHOBJECT:
        v.error = "noSuchObject";
        break;
    case SNMP_NOSUCHINSTANCE:
        v.error = "noSuchInstance";
        break;
    case SNMP_ENDOFMIBVIEW:
        v.error = "endOfMibView";
        break;
    // Any other type is passed on as its raw bytes.
    default:
        v.kind = Variable::Text;
        v.text.assign(reinterpret_cast<const char *>(vb->val.string), vb->val_len);
        break;
    }
    return v;
}

// Written by answerArrived and read by the wait loop in exchange; done is what ends that loop.
struct Pending {
    bool done = false;
    bool ok = false;
    netsnmp_pdu *response = nullptr;
    std::string error;
};

// Runs inside snmp_sess_read2 or snmp_sess_timeout, under the library lock, on the thread waiting
// in exchange. A v3 report (for example an unknown user) becomes an error text, and any other
// answer is cloned so it outlives the callback.
int answerArrived(int op, netsnmp_session *, int, netsnmp_pdu *pdu, void *magic) {
    auto *p = static_cast<Pending *>(magic);
    p->done = true;
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        if (pdu->command == SNMP_MSG_REPORT) {
            p->error = snmp_api_errstring(snmpv3_get_report_type(pdu));
        } else {
            p->response = snmp_clone_pdu(pdu);
            p->ok = p->response != nullptr;
            if (!p->ok) p->error = "out of memory";
        }
    } else if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        p->error = snmp_api_errstring(SNMPERR_TIMEOUT);
    } else {
        p->error = snmp_api_errstring(SNMPERR_GENERR);
    }
    return 1;
}

// A v3 session's user may have been dropped by clearUSMUserList; put the
// session's own credentials back. Called with the library lock held.
void ensureUser(void *sessp) {
    // clearUSMUserList removes every user, including those created when sessions opened. This
    // recreates the session's user from its stored keys before each send. It is skipped while the
    // agent's engine ID is still unknown.
    netsnmp_session *ss = snmp_sess_session(sessp);
    if (!ss || ss->version != SNMP_VERSION_3 || !ss->securityEngineIDLen) return;
    if (!usm_get_user(ss->securityEngineID, ss->securityEngineIDLen, ss->securityName))
        usm_create_user_from_session(ss);
}

// Sends pdu and waits for its answer. Runs outside the request; takes the
// library lock only around library calls. Consumes pdu.
netsnmp_pdu *exchange(void *sessp, netsnmp_pdu *pdu, std::string &error) {
    // Lives on this stack. The callback only writes to it from the read and timeout calls that
    // this function makes, so it never outlives the wait.
    Pending pending;
    int sock = -1;
    {
        std::lock_guard<std::mutex> lock(netsnmp);
        ensureUser(sessp);
        if (!snmp_sess_async_send(sessp, pdu, answerArrived, &pending)) {
            int liberr = 0, syserr = 0;
            char *text = nullptr;
            snmp_sess_error(sessp, &liberr, &syserr, &text);
            error = text ? text : "send failed";
            free(text);
            // The pdu is freed only when the send failed; once sent, the library holds it.
            snmp_free_pdu(pdu);
            return nullptr;
        }
        netsnmp_transport *t = snmp_sess_transport(sessp);
        // The socket number is read once, under the lock; the poll below uses it without the lock.
        sock = t ? t->sock : -1;
    }
    netsnmp_large_fd_set fds;
    netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
    // Each round asks the library how long until this request times out, polls the socket without
    // the lock for that long, then either reads the answer or lets the library expire the request.
    // Either path ends by calling answerArrived.
    while (!pending.done) {
        int waitMs = 1000;
        {
            std::lock_guard<std::mutex> lock(netsnmp);
            int numfds = 0, block = 1;
            struct timeval tv = {0, 0};
            snmp_sess_select_info2(sessp, &numfds, &fds, &tv, &block);
            // block 0 means a timeout is pending; otherwise the wait is 1000 ms. Microseconds are
            // rounded up so poll does not wake just before the due time: 0.0005 s gives 1 ms.
            if (!block) waitMs = int(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
        }
        struct pollfd pfd = {sock, POLLIN, 0};
        int ready = poll(&pfd, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(netsnmp);
        if (ready > 0) {
            NETSNMP_LARGE_FD_ZERO(&fds);
            netsnmp_large_fd_setfd(sock, &fds);
            snmp_sess_read2(sessp, &fds);
        } else {
            // Reached on a poll time-out or a poll error other than EINTR; once the request's time
            // has passed, this fires answerArrived with TIMED_OUT.
            snmp_sess_timeout(sessp);
        }
    }
    netsnmp_large_fd_set_cleanup(&fds);
    // error is set only on failure, so an earlier text from the caller stays when the request
    // succeeds.
    if (!pending.ok) error = pending.error;
    return pending.response;
}

// Collects the variables of an answer; an error-status names its variable.
void collect(netsnmp_pdu *response, bool leadingDot, std::vector<Variable> &out) {
    // The index counts from 1, like errindex. An error status with errindex 0 marks every
    // variable; the error replaces the value.
    int index = 1;
    for (netsnmp_variable_list *vb = response->variables; vb; vb = vb->next_variable, ++index) {
        Variable v = convert(vb, leadingDot);
        if (response->errstat != SNMP_ERR_NOERROR && (response->errindex == index || response->errindex == 0)) {
            v.error = snmp_errstring(int(response->errstat));
            v.kind = Variable::None;
        }
        out.push_back(std::move(v));
    }
}

// Builds {oid, value, error}; value is absent for kind None, and error is absent when empty.
kst_value variableValue(duk_context *cx, const Variable &v) {
    kst_value obj = api->newObject(cx, KST_VOID);
    api->JS_DefineProperty(cx, obj, "oid", api->newString(cx, v.oid.c_str(), nullptr), nullptr, nullptr,
                           KST_PROP_ENUMERATE);
    if (v.kind == Variable::Number)
        api->JS_DefineProperty(cx, obj, "value", api->newNumber(cx, v.number), nullptr, nullptr, KST_PROP_ENUMERATE);
    else if (v.kind == Variable::Text)
        api->JS_DefineProperty(cx, obj, "value", api->newStringN(cx, v.text.data(), v.text.size()), nullptr, nullptr,
                               KST_PROP_ENUMERATE);
    if (!v.error.empty())
        api->JS_DefineProperty(cx, obj, "error", api->newString(cx, v.error.c_str(), nullptr), nullptr, nullptr,
                               KST_PROP_ENUMERATE);
    return obj;
}

// Marks the session busy for the duration of a request so that a close()
// from another thread waits for it instead of freeing the session under it.
class Busy {
public:
    // sessp is read under the lock. A closed session is not counted, so the destructor does
    // nothing for it.
    explicit Busy(Session *s) : s_(s) {
        std::lock_guard<std::mutex> lock(netsnmp);
        sessp_ = s->sessp;
        if (sessp_) ++s->busy;
    }
    ~Busy() {
        if (!sessp_) return;
        std::lock_guard<std::mutex> lock(netsnmp);
        // The last request to finish performs a close that snmpClose deferred while the session
        // was busy.
        if (--s_->busy == 0 && s_->closeWanted) {
            snmp_sess_close(s_->sessp);
            s_->sessp = nullptr;
            s_->closeWanted = false;
        }
    }
    void *sessp() const { return sessp_; }

private:
    Session *s_;
    void *sessp_;
};

Oid oidArgument(duk_context *cx, kst_value v, const char *what) {
    Oid o;
    // The text is copied in the request, so it stays valid after the engine value is gone.
    std::string text = api->valueToChars(cx, v);
    if (!parseOid(text, o)) api->JS_ReportError(cx, "%s: invalid OID '%s'", what, text.c_str());
    return o;
}

// Runs a get or get-next for one identifier.
int singleRequest(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval, int command,
                  const char *usage) {
    requireArgs(api, cx, argc, 1, usage);
    Session *s = record(cx, self);
    Oid o = oidArgument(cx, argv[0], usage);
    // The address is copied in the request, because an open() on another thread may replace it
    // while this one waits outside.
    std::string address = s->ipAddress;
    std::vector<Variable> vars;
    std::string error;
    bool open = true;
    {
        // outside is built before Busy, so the library lock, which a v3 open may hold through a
        // network wait, is never awaited inside the request. Busy is destroyed first, so a
        // deferred close also runs outside the request.
        KstOutsideRequest outside(api, cx);
        Busy busy(s);
        if (!busy.sessp()) {
            open = false;
        } else {
            netsnmp_pdu *pdu = snmp_pdu_create(command);
            snmp_add_null_var(pdu, o.ids, o.len);
            netsnmp_pdu *response = exchange(busy.sessp(), pdu, error);
            if (response) {
                collect(response, o.leadingDot, vars);
                // An answer without variables still gives one entry, carrying its error status or
                // genErr.
                if (vars.empty()) {
                    Variable v;
                    v.oid = oidText(o.ids, o.len, o.leadingDot);
                    v.error = snmp_errstring(int(response->errstat ? response->errstat : SNMP_ERR_GENERR));
                    vars.push_back(v);
                }
                snmp_free_pdu(response);
            }
        }
    }
    // Errors are reported only after returning to the request; vars empty here means exchange
    // failed and error holds its text.
    if (!open) api->JS_ReportError(cx, "Snmp: the session is not open");
    if (vars.empty()) api->JS_ReportError(cx, "SNMP request to '%s' failed: %s", address.c_str(), error.c_str());
    *rval = variableValue(cx, vars[0]);
    return 1;
}

int snmpGet(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    return singleRequest(cx, self, argc, argv, rval, SNMP_MSG_GET, "Snmp.getOID(<oid>)");
}

int snmpGetNext(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    return singleRequest(cx, self, argc, argv, rval, SNMP_MSG_GETNEXT, "Snmp.getNextOID(<oid>)");
}

int snmpWalk(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    const char *usage = "Snmp.walk(<oid>[, <maxCount>])";
    requireArgs(api, cx, argc, 1, usage);
    Session *s = record(cx, self);
    Oid root = oidArgument(cx, argv[0], usage);
    // Without a count the walk stays inside the subtree; with one it takes
    // that many successors wherever they lie.
    long maxCount = -1;
    if (argc >= 2 && argv[1] != KST_VOID && argv[1] != KST_NULL) {
        double n = api->valueToNumber(cx, argv[1]);
        // NaN or a negative count gives 0, which returns an empty array without sending; a count
        // above INT_MAX is capped at INT_MAX, and 2.7 gives 2.
        maxCount = n != n ? 0 : n > double(INT_MAX) ? INT_MAX : n < 0 ? 0 : long(n);
    }
    std::string address = s->ipAddress;
    std::vector<Variable> vars;
    std::string error;
    bool open = true;
    {
        KstOutsideRequest outside(api, cx);
        Busy busy(s);
        // A closed session leaves open false, and the loop condition then sends nothing.
        if (!busy.sessp()) open = false;
        oid current[MAX_OID_LEN];
        size_t currentLen = root.len;
        // The first request asks for the successor of the root; each later request asks for the
        // successor of the last name returned.
        memcpy(current, root.ids, root.len * sizeof(oid));
        while (open && error.empty() && (maxCount < 0 || long(vars.size()) < maxCount)) {
            netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
            snmp_add_null_var(pdu, current, currentLen);
            netsnmp_pdu *response = exchange(busy.sessp(), pdu, error);
            if (!response) break;
            netsnmp_variable_list *vb = response->variables;
            // The walk stops at any error status or exception value; these end it without adding
            // an entry.
            bool more = vb && response->errstat == SNMP_ERR_NOERROR && vb->type != SNMP_ENDOFMIBVIEW &&
                        vb->type != SNMP_NOSUCHOBJECT && vb->type != SNMP_NOSUCHINSTANCE;
            // An agent answering with an identifier that does not advance
            // would make the walk loop for ever.
            if (more && snmp_oid_compare(vb->name, vb->name_length, current, currentLen) <= 0) more = false;
            // Without a count, the first name outside the root ends the walk: from root
            // 1.3.6.1.2.1.1, an answer 1.3.6.1.2.1.2.1 stops it.
            if (more && maxCount < 0 && netsnmp_oid_is_subtree(root.ids, root.len, vb->name, vb->name_length) != 0)
                more = false;
            if (more) {
                vars.push_back(convert(vb, root.leadingDot));
                currentLen = vb->name_length;
                memcpy(current, vb->name, currentLen * sizeof(oid));
            }
            snmp_free_pdu(response);
            if (!more) break;
        }
    }
    if (!open) api->JS_ReportError(cx, "Snmp: the session is not open");
    // A failure after some steps reports the error, and the variables gathered so far are not
    // returned.
    if (!error.empty()) api->JS_ReportError(cx, "SNMP request to '%s' failed: %s", address.c_str(), error.c_str());
    kst_value list = api->JS_NewArrayObject(cx, 0, nullptr);
    for (size_t i = 0; i < vars.size(); ++i) api->JS_SetElement(cx, list, int(i), variableValue(cx, vars[i]));
    *rval = list;
    return 1;
}

int snmpSet(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    const char *usage = "Snmp.setOID(<oid>, <type>, <value>)";
    requireArgs(api, cx, argc, 3, usage);
    Session *s = record(cx, self);
    Oid o = oidArgument(cx, argv[0], usage);
    std::string type = api->valueToChars(cx, argv[1]);
    std::string value = api->valueToBytes(cx, argv[2]);
    // snmp_add_var takes the type as a single letter and parses the value text by that letter.
    if (type.size() != 1) api->JS_ReportError(cx, "%s: invalid type '%s'", usage, type.c_str());
    std::string address = s->ipAddress;
    std::string error;
    bool open = true, accepted = false, answered = false, badValue = false;
    {
        KstOutsideRequest outside(api, cx);
        Busy busy(s);
        if (!busy.sessp()) {
            open = false;
        } else {
            netsnmp_pdu *pdu = nullptr;
            {
                // The pdu is built under the lock because snmp_add_var is a library call.
                std::lock_guard<std::mutex> lock(netsnmp);
                pdu = snmp_pdu_create(SNMP_MSG_SET);
                if (snmp_add_var(pdu, o.ids, o.len, type[0], value.c_str()) != 0) {
                    snmp_free_pdu(pdu);
                    pdu = nullptr;
                    badValue = true;
                }
            }
            netsnmp_pdu *response = pdu ? exchange(busy.sessp(), pdu, error) : nullptr;
            if (response) {
                answered = true;
                // Returns true only for noError; a refusal from the agent gives false rather than
                // an error, while no answer at all reports an error.
                accepted = response->errstat == SNMP_ERR_NOERROR;
                snmp_free_pdu(response);
            }
        }
    }
    if (!open) api->JS_ReportError(cx, "Snmp: the session is not open");
    if (badValue) api->JS_ReportError(cx, "%s: value '%s' does not fit type '%s'", usage, value.c_str(), type.c_str());
    if (!answered) api->JS_ReportError(cx, "SNMP request to '%s' failed: %s", address.c_str(), error.c_str());
    *rval = KST_BOOL(accepted);
    return 1;
}

// Localises a v3 password into a session key; false when Net-SNMP refuses it
// (shorter than 8 characters).
bool makeKey(const oid *authProto, size_t authProtoLen, const std::string &pass, u_char *key, size_t *keyLen) {
    *keyLen = USM_AUTH_KU_LEN;
    if (pass.size() < USM_LENGTH_P_MIN) return false;  // checked here: the library would print to stderr
    // keyLen is set first to the buffer's room, because generate_Ku reads it as the space
    // available and writes back the key length.
    return generate_Ku(authProto, u_int(authProtoLen), reinterpret_cast<const u_char *>(pass.data()), pass.size(),
                       key, keyLen) == SNMPERR_SUCCESS;
}

// Declared ahead so that snmpOpen can close the previous session through it.
int snmpClose(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval);

int snmpOpen(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    const char *usage = "Snmp.open(<session>)";
    requireArgs(api, cx, argc, 1, usage);
    Session *s = record(cx, self);
    kst_value rec = argv[0];
    // Every field is read and checked before the old session is closed, so a bad record reports an
    // error and leaves the current session open.
    std::string address = api->getCharsProperty(cx, rec, "ipAddress", "");
    if (address.empty()) api->JS_ReportError(cx, "%s: no ipAddress", usage);
    double timeoutMs = api->getNumberProperty(cx, rec, "timeout", 10000);
    // A timeout of 0, a negative timeout or NaN falls back to 10000 ms.
    if (!(timeoutMs > 0)) timeoutMs = 10000;
    int version = int(api->getNumberProperty(cx, rec, "version", 1));
    // Read as bytes: the community for v1 and the security name for v3.
    std::string name = api->getBytesProperty(cx, rec, "name", "");
    int secLevel = int(api->getNumberProperty(cx, rec, "secLevel", 0));
    std::string authMethod = api->getCharsProperty(cx, rec, "authMethod", "");
    std::string authPasswd = api->getBytesProperty(cx, rec, "authPasswd", "");
    std::string privMethod = api->getCharsProperty(cx, rec, "privMethod", "");
    std::string privPasswd = api->getBytesProperty(cx, rec, "privPasswd", "");
    if (version != 1 && version != 3) api->JS_ReportError(cx, "%s: unsupported version %d", usage, version);
    if (version == 3 && (secLevel < 0 || secLevel > 2))
        api->JS_ReportError(cx, "%s: invalid secLevel %d", usage, secLevel);
    const oid *authProto = nullptr, *privProto = nullptr;
    size_t authProtoLen = 0, privProtoLen = 0;
    if (version == 3 && secLevel >= 1) {
        if (authMethod == "MD5") {
            authProto = usmHMACMD5AuthProtocol;
            authProtoLen = USM_AUTH_PROTO_MD5_LEN;
        } else if (authMethod == "SHA1" || authMethod == "SHA") {
            authProto = usmHMACSHA1AuthProtocol;
            authProtoLen = USM_AUTH_PROTO_SHA_LEN;
        } else {
            api->JS_ReportError(cx, "%s: unknown authMethod '%s'", usage, authMethod.c_str());
        }
    }
    // The privacy key is also localised with the authentication protocol, which is set whenever
    // secLevel is 2.
    if (version == 3 && secLevel == 2) {
        if (privMethod == "DES") {
            privProto = usmDESPrivProtocol;
            privProtoLen = USM_PRIV_PROTO_DES_LEN;
        } else if (privMethod == "AES") {
            privProto = usmAESPrivProtocol;
            privProtoLen = USM_PRIV_PROTO_AES_LEN;
        } else {
            api->JS_ReportError(cx, "%s: unknown privMethod '%s'", usage, privMethod.c_str());
        }
    }
    // The previous session is closed, or its close is deferred if busy, before the new one is
    // opened.
    snmpClose(cx, self, 0, nullptr, rval);

    bool keysOk = true;
    void *sessp = nullptr;
    {
        KstOutsideRequest outside(api, cx);
        netsnmp_session config;
        {
            std::lock_guard<std::mutex> lock(netsnmp);
            snmp_sess_init(&config);
        }
        config.peername = const_cast<char *>(address.c_str());
        // Milliseconds to microseconds: 10000 ms becomes 10000000.
        config.timeout = long(timeoutMs * 1000.0);
        // With no retransmission, the timeout is the whole wait for one request.
        config.retries = 0;
        if (version == 1) {
            config.version = SNMP_VERSION_1;
            config.community = reinterpret_cast<u_char *>(const_cast<char *>(name.c_str()));
            config.community_len = name.size();
        } else {
            config.version = SNMP_VERSION_3;
            config.securityName = const_cast<char *>(name.c_str());
            config.securityNameLen = name.size();
            config.securityLevel = secLevel == 0   ? SNMP_SEC_LEVEL_NOAUTH
                                   : secLevel == 1 ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                   : SNMP_SEC_LEVEL_AUTHPRIV;
            if (authProto) {
                config.securityAuthProto = const_cast<oid *>(authProto);
                config.securityAuthProtoLen = authProtoLen;
                keysOk = makeKey(authProto, authProtoLen, authPasswd, config.securityAuthKey,
                                 &config.securityAuthKeyLen);
            }
            if (keysOk && privProto) {
                config.securityPrivProto = const_cast<oid *>(privProto);
                config.securityPrivProtoLen = privProtoLen;
                keysOk = makeKey(authProto, authProtoLen, privPasswd, config.securityPrivKey,
                                 &config.securityPrivKeyLen);
            }
        }
        // Opening a v3 session discovers the agent's engine: a network wait
        // under the library lock, bounded by the timeout.
        if (keysOk) {
            std::lock_guard<std::mutex> lock(netsnmp);
            // Pending closes of collected objects run here, while the library lock is held.
            closeOrphans();
            sessp = snmp_sess_open(&config);
        }
    }
    // The previous session is already closed at this point, so a short password leaves the object
    // without a session.
    if (!keysOk) api->JS_ReportError(cx, "%s: a password must have at least 8 characters", usage);
    // sessp is null when the library could not open the session; open() then returns false, and
    // later requests report "not open".
    s->sessp = sessp;
    s->version = version;
    s->ipAddress = address;
    *rval = KST_BOOL(sessp != nullptr);
    return 1;
}

// The lock is taken outside the request because a v3 open on another thread may hold it during
// discovery. Returns true whether the close ran now, was deferred, or there was nothing to close.
int snmpClose(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    Session *s = record(cx, self);
    {
        KstOutsideRequest outside(api, cx);
        std::lock_guard<std::mutex> lock(netsnmp);
        if (s->busy) {
            s->closeWanted = true;
        } else if (s->sessp) {
            snmp_sess_close(s->sessp);
            s->sessp = nullptr;
        }
    }
    *rval = KST_TRUE;
    return 1;
}

// Stays undefined until an open() gets past its checks; version is set even when the session then
// failed to open.
int snmpVersion(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    auto *s = static_cast<Session *>(api->JS_GetPrivate(cx, self));
    *rval = s && s->version ? api->newNumber(cx, s->version) : KST_VOID;
    return 1;
}

int snmpAddress(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    auto *s = static_cast<Session *>(api->JS_GetPrivate(cx, self));
    *rval = s && !s->ipAddress.empty() ? api->newString(cx, nullptr, s->ipAddress.c_str()) : KST_VOID;
    return 1;
}

// Every USM user is removed. Each open session's own user is recreated by ensureUser before its
// next send.
int snmpClearUsers(duk_context *cx, kst_value, int, kst_value *, kst_value *rval) {
    {
        KstOutsideRequest outside(api, cx);
        std::lock_guard<std::mutex> lock(netsnmp);
        while (struct usmUser *u = usm_get_userList()) {
            usm_remove_user(u);
            usm_free_user(u);
        }
    }
    *rval = KST_TRUE;
    return 1;
}

int snmpConstruct(duk_context *cx, kst_value self, int, kst_value *, kst_value *) {
    api->JS_SetPrivate(cx, self, new Session);
    return 1;
}

// Runs on the admin context, which must not wait: an unreachable session
// has no request in flight, but another session may hold the library lock
// while it opens, so the close is handed over when the lock is taken.
void snmpFinalize(duk_context *cx, kst_value obj) {
    auto *s = static_cast<Session *>(api->JS_GetPrivate(cx, obj));
    if (!s) return;
    if (s->sessp) {
        // try_to_lock keeps the finalizer from waiting; when the lock is busy, the handle goes to
        // orphans for the next open().
        std::unique_lock<std::mutex> lock(netsnmp, std::try_to_lock);
        if (lock.owns_lock()) {
            snmp_sess_close(s->sessp);
        } else {
            std::lock_guard<std::mutex> orphan(orphanLock);
            orphans.push_back(s->sessp);
        }
    }
    // The Session is freed even when its close is deferred, because orphans keeps only the library
    // handle.
    delete s;
    api->JS_SetPrivate(cx, obj, nullptr);
}

// Terminator-only tables: the class has no property specs.
const kst_property_spec noProperties[] = {{nullptr, 0, 0}};

const kst_function_spec snmpFunctions[] = {
    {"open", snmpOpen, 1},
    {"getOID", snmpGet, 1},
    {"getNextOID", snmpGetNext, 1},
    {"walk", snmpWalk, 2},
    {"setOID", snmpSet, 3},
    {"close", snmpClose, 0},
    {nullptr, nullptr, 0},
};

const kst_function_spec snmpStatics[] = {
    {"clearUSMUserList", snmpClearUsers, 0},
    {nullptr, nullptr, 0},
};

// Defines the class on the global object.
void init(duk_context *cx) {
    // The library is set up once per process, before any class or session exists.
    std::call_once(initialised, initLibrary);
    kst_value proto = api->initClass(cx, "Snmp", snmpConstruct, 0, noProperties, snmpFunctions, noProperties,
                                     snmpStatics, snmpFinalize);
    // version and ipAddress are getter-only accessors on the prototype; the setter is null, and
    // the stored value is unused.
    api->JS_DefineProperty(cx, proto, "version", KST_VOID, snmpVersion, nullptr, 0);
    api->JS_DefineProperty(cx, proto, "ipAddress", KST_VOID, snmpAddress, nullptr, 0);
}

}  // namespace

}  // namespace kstmod

// The table is stored before init, because initLibrary and the natives read it through
// kstmod::api.
extern "C" __attribute__((visibility("default"))) void initModule(duk_context *cx, const kst_host_api *table) {
    kstmod::api = table;
    kstmod::init(cx);
}
