// The Socket class: TCP, UDP and TLS sockets for scripts.
//
// Properties a script may set on a socket before use:
//   cert, key        server side of "ssl": certificate and private key files
//   keyPassword      pass phrase of an encrypted key file (never built in)
//   peerFingerprint  client side of "ssl": SHA-256 of the one certificate the
//                    peer may present (hex, colons optional); any other peer
//                    is refused at connect (and at startTLS)
//   caFile           client side of "ssl": PEM file of trusted authorities;
//                    the peer's chain and its name (or address) must verify
// Socket.getCertificateFingerprint(file) gives the value to pin for a
// certificate file.
// Without peerFingerprint and caFile a TLS client accepts any peer, because
// network cards carry self-signed certificates.
//
// Time-outs: setTimeout(seconds) bounds connect, send, recv and recvFrom
// (10 s until set; 0 waits without limit). accept waits until a connection
// comes or the socket is closed.
#include "module_glue.h"
#include "sock_io.h"
#include "tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kstmod {

// Host function table stored by initModule. Every function below calls the engine through it.
const kst_host_api *api = nullptr;

namespace {

// Only for a record with no users. It frees what releaseOs leaves, the eventfd and the record
// itself.
void destroy(Sock *s) {
    releaseOs(s);
    if (s->wakeFd >= 0) close(s->wakeFd);
    delete s;
}

// Keeps the record and its descriptor alive while a call uses them.
struct Use {
    // The record pinned for as long as this Use object lives.
    Sock *s;
    // Counts the call as a user, so that closeSock and finalize defer any release.
    explicit Use(Sock *sock) : s(sock) { s->users++; }
    // The last user finishes what was deferred. An orphaned record, whose script object was
    // collected, is deleted; a closed one only loses its OS resources.
    ~Use() {
        if (--s->users > 0) return;
        if (s->orphan) destroy(s);
        else if (s->closed) releaseOs(s);
    }
};

// Reports a script error when the object carries no record, for example after finalize cleared it.
Sock *sockOf(duk_context *cx, kst_value self) {
    Sock *s = static_cast<Sock *>(api->JS_GetPrivate(cx, self));
    if (!s) api->JS_ReportError(cx, "Socket: not a socket object");
    return s;
}

// Clears the private pointer first, so the object no longer reaches the record. With calls still
// running, the record is marked orphan and closed, and the last Use deletes it.
void finalize(duk_context *cx, kst_value obj) {
    Sock *s = static_cast<Sock *>(api->JS_GetPrivate(cx, obj));
    if (!s) return;
    api->JS_SetPrivate(cx, obj, nullptr);
    if (s->users > 0) {
        s->orphan = true;
        closeSock(s);
    } else {
        destroy(s);
    }
}

std::string errnoText(int e) { return strerror(e); }

// Disables Nagle's algorithm on TCP and TLS streams so small writes go out at once. UDP has no
// such option.
void tune(int fd, Mode m) {
    if (m != Mode::Udp) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

// Resolves host for connect/sendTo; "*" is the broadcast address.
bool resolve(const std::string &host, int port, int socktype, bool ipv4Only, addrinfo **out, std::string *err) {
    // Restricting hints to AF_INET makes ipv4Only callers get only IPv4 addresses. The port is
    // passed as a decimal service string. On success the caller owns the list and must call
    // freeaddrinfo.
    addrinfo hints{};
    hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = socktype;
    std::string h = host == "*" ? "255.255.255.255" : host;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, out);
    if (rc != 0) {
        *err = gai_strerror(rc);
        return false;
    }
    return true;
}

// IPv4-mapped IPv6 addresses are printed from their last four bytes in dotted IPv4 form. Any other
// family yields an empty string and leaves the port untouched.
std::string addrText(const sockaddr_storage &sa, int *port) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        if (port) *port = ntohs(in->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        if (port) *port = ntohs(in6->sin6_port);
    }
    return buf;
}

// The socket descriptor of a UDP socket, made on first use.
bool ensureUdp(Sock *s, std::string *err) {
    // Reuses an existing descriptor, whether it came from bind or connect. A new one is IPv4 with
    // broadcast enabled, so sendTo to "*" works.
    if (s->fd >= 0) return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errnoText(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    s->fd = fd;
    return true;
}

// ---- constructor and instance functions ----

int ctor(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *) {
    // The mode name is matched without regard to case.
    requireArgs(api, cx, argc, 1, "new Socket(<mode>)");
    std::string mode = chars(cx, argv[0]);
    Mode m;
    if (!strcasecmp(mode.c_str(), "tcp")) m = Mode::Tcp;
    else if (!strcasecmp(mode.c_str(), "udp")) m = Mode::Udp;
    else if (!strcasecmp(mode.c_str(), "ssl")) m = Mode::Ssl;
    else api->JS_ReportError(cx, "Socket: unknown mode '%s' (tcp, udp or ssl)", mode.c_str());
    Sock *s = newSock(m);
    api->JS_SetPrivate(cx, self, s);
    return 1;
}

int setTimeoutFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *) {
    requireArgs(api, cx, argc, 1, "Socket.setTimeout(<seconds>)");
    Sock *s = sockOf(cx, self);
    double t = api->valueToNumber(cx, argv[0]);
    // Negative and NaN values become 0, which deadlineFor turns into -1, meaning no limit.
    s->timeoutSec = t > 0 ? t : 0;
    return 1;
}

int connectFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 2, "Socket.connect(<host>, <port>)");
    Sock *s = sockOf(cx, self);
    std::string host = chars(cx, argv[0]);
    int port = int(api->valueToNumber(cx, argv[1]));
    // Refuses while another call is still using the socket. The releaseOs that follows also drops
    // a descriptor or TLS state left from an earlier connect or bind that was never closed.
    if (!reopen(s)) api->JS_ReportError(cx, "Socket: in use by another thread");
    releaseOs(s);
    std::string fingerprint, caFile;
    SSL_CTX *ctx = nullptr;
    if (s->mode == Mode::Ssl) {
        std::string pin = charsProp(cx, self, "peerFingerprint");
        if (!pin.empty()) {
            fingerprint = normalizeFingerprint(pin);
            // normalizeFingerprint returns an empty string for input that is not a SHA-256 hex
            // digest.
            if (fingerprint.empty())
                api->JS_ReportError(cx, "Socket: peerFingerprint must be a SHA-256 digest in hex");
        }
        caFile = charsProp(cx, self, "caFile");
        std::string err;
        ctx = clientContext(caFile, &err);
        if (!ctx) api->JS_ReportError(cx, "Unable to connect to %s:%d: %s", host.c_str(), port, err.c_str());
    }
    // The context is stored before the work starts, so the release after a failure frees it too.
    s->ctx = ctx;
    Use use(s);
    int64_t deadline = deadlineFor(s->timeoutSec);
    // The socket work runs outside the engine request while holding io, so other calls on this
    // socket wait their turn.
    std::string err = outsideRequest(cx, [&]() -> std::string {
        std::lock_guard<std::mutex> lock(s->io);
        addrinfo *list = nullptr;
        std::string why;
        bool udp = s->mode == Mode::Udp;
        if (!resolve(host, port, udp ? SOCK_DGRAM : SOCK_STREAM, false, &list, &why)) return why;
        why = "no address";
        // Tries each resolved address in turn. why keeps the error from the last address that
        // failed.
        for (addrinfo *a = list; a; a = a->ai_next) {
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                why = errnoText(errno);
                continue;
            }
            if (udp) {
                int one = 1;
                setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            }
            // The descriptor is published before connect, so a close from another thread can shut
            // it down and waitFd has something to watch.
            s->fd = fd;
            int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
            // A non-blocking connect completes in the background. Once the descriptor is writable,
            // SO_ERROR holds the result. A time-out maps to ETIMEDOUT and a close or poll error to
            // ECANCELED, which are placed in errno for the message below.
            if (rc != 0 && errno == EINPROGRESS) {
                int w = waitFd(s, POLLOUT, deadline);
                int soerr = 0;
                socklen_t len = sizeof soerr;
                if (w == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
                else soerr = w == 0 ? ETIMEDOUT : ECANCELED;
                rc = soerr ? -1 : 0;
                errno = soerr;
            }
            if (rc == 0) break;
            why = s->closed ? "socket closed" : errnoText(errno);
            close(fd);
            s->fd = -1;
        }
        freeaddrinfo(list);
        if (s->fd < 0) return why;
        tune(s->fd, s->mode);
        if (s->mode != Mode::Ssl) return "";
        // A TLS session is built on the connected descriptor in client mode. prepareClient is told
        // whether a CA file was given, and the pinned fingerprint is checked only after the
        // handshake.
        s->ssl = SSL_new(s->ctx);
        if (!s->ssl) return sslErrorText("SSL_new");
        SSL_set_fd(s->ssl, s->fd);
        SSL_set_connect_state(s->ssl);
        prepareClient(s->ssl, host, !caFile.empty());
        if (!handshake(s, deadline, &why)) return why;
        if (!fingerprint.empty() && !peerMatches(s->ssl, fingerprint, &why)) return why;
        return "";
    });
    // While use still counts this call, closeSock only marks the socket closed and shuts the
    // descriptor. The Use destructor then releases the descriptor and TLS state.
    if (!err.empty()) {
        // Nothing half-open stays behind a failed connect.
        closeSock(s);
        api->JS_ReportError(cx, "Unable to connect to %s:%d: %s", host.c_str(), port, err.c_str());
    }
    *rval = KST_TRUE;
    return 1;
}

// Turns a connected TCP socket into a TLS client in place (STARTTLS of
// mail, for instance), checking the peer as connect does for "ssl".
int startTLSFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Socket.startTLS(<host>)");
    Sock *s = sockOf(cx, self);
    std::string host = chars(cx, argv[0]);
    // Refuses listeners, closed sockets and sockets that already carry TLS or have no descriptor.
    if (s->mode != Mode::Tcp || s->ssl || s->listening || s->closed || s->fd < 0)
        api->JS_ReportError(cx, "Socket.startTLS: needs a connected tcp socket");
    // Bytes read before the handshake came in clear: taking them as part of
    // the protected stream would let a man in the middle inject commands.
    if (s->buffered() > 0) api->JS_ReportError(cx, "Socket.startTLS: data received before the handshake");
    std::string fingerprint;
    std::string pin = charsProp(cx, self, "peerFingerprint");
    if (!pin.empty()) {
        fingerprint = normalizeFingerprint(pin);
        if (fingerprint.empty()) api->JS_ReportError(cx, "Socket: peerFingerprint must be a SHA-256 digest in hex");
    }
    std::string caFile = charsProp(cx, self, "caFile"), why;
    SSL_CTX *ctx = clientContext(caFile, &why);
    if (!ctx) api->JS_ReportError(cx, "Unable to start TLS with %s: %s", host.c_str(), why.c_str());
    // Mode is Tcp here, so the new client context becomes the socket's only one and is freed with
    // the session later.
    s->ctx = ctx;
    Use use(s);
    int64_t deadline = deadlineFor(s->timeoutSec);
    std::string err = outsideRequest(cx, [&]() -> std::string {
        std::lock_guard<std::mutex> lock(s->io);
        std::string e;
        // The existing descriptor keeps its connection; only the TLS layer is added on top.
        s->ssl = SSL_new(s->ctx);
        if (!s->ssl) return sslErrorText("SSL_new");
        SSL_set_fd(s->ssl, s->fd);
        SSL_set_connect_state(s->ssl);
        prepareClient(s->ssl, host, !caFile.empty());
        if (!handshake(s, deadline, &e)) return e;
        if (!fingerprint.empty() && !peerMatches(s->ssl, fingerprint, &e)) return e;
        return "";
    });
    if (!err.empty()) {
        closeSock(s);
        api->JS_ReportError(cx, "Unable to start TLS with %s: %s", host.c_str(), err.c_str());
    }
    *rval = KST_TRUE;
    return 1;
}

int sendFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Socket.send(<data>)");
    Sock *s = sockOf(cx, self);
    std::string data = bytes(cx, argv[0]);
    // A closed socket, one without a descriptor or a listener yields -1 rather than a script
    // error.
    if (s->closed || s->fd < 0 || s->listening) {
        *rval = api->newNumber(cx, -1);
        return 1;
    }
    Use use(s);
    int64_t deadline = deadlineFor(s->timeoutSec);
    // The result is the full length of data, or -1 if any part failed.
    long n = outsideRequest(cx, [&]() -> long {
        std::lock_guard<std::mutex> lock(s->io);
        return sendAll(s, data.data(), data.size(), deadline);
    });
    *rval = api->newNumber(cx, double(n));
    return 1;
}

int recvFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    Sock *s = sockOf(cx, self);
    // The default count means "whatever is buffered". For example, with 12 bytes buffered, recv(5)
    // returns 5 and recv() returns all 12.
    size_t count = size_t(-1);
    if (argc > 0 && argv[0] != KST_VOID && argv[0] != KST_NULL) {
        double c = api->valueToNumber(cx, argv[0]);
        // Catches 0, negative numbers and NaN, which all return an empty string.
        if (!(c >= 1)) {
            *rval = str(cx, "");
            return 1;
        }
        // Counts of 1e15 or more keep the maximum rather than risk an overflowing conversion.
        if (c < 1e15) count = size_t(c);
    }
    if (s->closed || s->listening) {
        *rval = str(cx, "");
        return 1;
    }
    // Buffered bytes need neither the kernel nor leaving the request.
    if (s->io.try_lock()) {
        std::string out;
        if (s->buffered() > 0) out = s->take(std::min(count, s->buffered()));
        s->io.unlock();
        if (!out.empty()) {
            *rval = str(cx, out);
            return 1;
        }
    }
    // A socket that was never connected, or was released, yields an empty string.
    if (s->fd < 0) {
        *rval = str(cx, "");
        return 1;
    }
    Use use(s);
    int64_t deadline = deadlineFor(s->timeoutSec);
    std::string out = outsideRequest(cx, [&]() -> std::string {
        std::lock_guard<std::mutex> lock(s->io);
        // At most one fill per call. A time-out, end of stream or close returns an empty string,
        // and otherwise up to count of the bytes that arrived.
        if (s->buffered() == 0 && fill(s, deadline) <= 0) return std::string();
        return s->take(std::min(count, s->buffered()));
    });
    *rval = str(cx, out);
    return 1;
}

int bindFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 2, "Socket.bind(<address>, <port>)");
    Sock *s = sockOf(cx, self);
    std::string address = chars(cx, argv[0]);
    int port = int(api->valueToNumber(cx, argv[1]));
    // Ports outside the 16-bit range are refused before anything is released.
    if (port < 0 || port > 65535) api->JS_ReportError(cx, "Socket.bind: bad port %d", port);
    if (!reopen(s)) api->JS_ReportError(cx, "Socket: in use by another thread");
    releaseOs(s);
    // A TLS server context is loaded from the object's cert, key and keyPassword properties.
    // Accepted connections share it.
    if (s->mode == Mode::Ssl) {
        std::string err;
        s->ctx = serverContext(charsProp(cx, self, "cert"), charsProp(cx, self, "key"),
                               charsProp(cx, self, "keyPassword"), &err);
        if (!s->ctx) api->JS_ReportError(cx, "Unable to bind port %d: %s", port, err.c_str());
    }
    Use use(s);
    std::string err = outsideRequest(cx, [&]() -> std::string {
        std::lock_guard<std::mutex> lock(s->io);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        // An empty address or "*" binds all interfaces. Otherwise a dotted IPv4 literal is used,
        // and failing that the first IPv4 address a lookup returns.
        if (address.empty() || address == "*") {
            sa.sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
            addrinfo *list = nullptr;
            std::string why;
            if (!resolve(address, port, SOCK_STREAM, true, &list, &why)) return why;
            sa.sin_addr = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
            freeaddrinfo(list);
        }
        bool udp = s->mode == Mode::Udp;
        int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return errnoText(errno);
        int one = 1;
        if (udp) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // Rebinding right after a restart must not wait for TIME_WAIT; a
        // live listener on the port still makes bind fail.
        else setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A TCP or TLS socket also starts listening, with a backlog of 128. A bound UDP socket
        // just waits for recvFrom.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || (!udp && listen(fd, 128) != 0)) {
            std::string why = errnoText(errno);
            close(fd);
            return why;
        }
        s->fd = fd;
        s->listening = !udp;
        return "";
    });
    // Drops the server context built above, since no descriptor was stored.
    if (!err.empty()) {
        releaseOs(s);
        api->JS_ReportError(cx, "Unable to bind port %d: %s", port, err.c_str());
    }
    *rval = KST_TRUE;
    return 1;
}

int acceptFn(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    Sock *s = sockOf(cx, self);
    if (s->closed) api->JS_ReportError(cx, "Socket.accept: socket closed");
    if (!s->listening) api->JS_ReportError(cx, "Socket.accept: socket is not listening");
    Use use(s);
    sockaddr_storage peer{};
    std::string err;
    int fd = outsideRequest(cx, [&]() -> int {
        std::lock_guard<std::mutex> lock(s->io);
        for (;;) {
            // Waits with no deadline, so only a connection or a close ends the wait.
            int w = waitFd(s, POLLIN, -1);
            if (w != 1) {
                err = "socket closed";
                return -1;
            }
            socklen_t len = sizeof peer;
            int c = accept4(s->fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) return c;
            int e = errno;
            // These errors concern a single connection or a race with another waiter, so accept
            // simply tries again.
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                // Out of descriptors: wait a little rather than end the server.
                poll(nullptr, 0, 100);
                continue;
            }
            err = s->closed ? "socket closed" : errnoText(e);
            return -1;
        }
    });
    if (fd < 0) api->JS_ReportError(cx, "Socket.accept: %s", err.c_str());
    tune(fd, s->mode);
    // conn owns the new record until release hands it to the script object. Until then, destroy
    // frees it.
    std::unique_ptr<Sock, void (*)(Sock *)> conn(newSock(s->mode), destroy);
    conn->fd = fd;
    if (s->mode == Mode::Ssl) {
        // Each accepted record frees its context in releaseOs, so every share takes a reference of
        // its own.
        SSL_CTX_up_ref(s->ctx);
        conn->ctx = s->ctx;
        conn->ssl = SSL_new(conn->ctx);
        if (!conn->ssl) api->JS_ReportError(cx, "Socket.accept: %s", sslErrorText("SSL_new").c_str());
        SSL_set_fd(conn->ssl, fd);
        SSL_set_accept_state(conn->ssl);   // handshake on first use, off the accept thread
    }
    int port = 0;
    std::string ip = addrText(peer, &port);
    // The accepted object is created from the global Socket class prototype, so it has the same
    // methods as any other socket.
    kst_value cls = api->getProperty(cx, api->JS_GetGlobalObject(cx), "Socket");
    kst_value proto = cls == KST_VOID ? KST_VOID : api->getProperty(cx, cls, "prototype");
    if (proto == KST_VOID) api->JS_ReportError(cx, "Socket.accept: the Socket class is gone");
    kst_value obj = api->newObject(cx, proto);
    api->JS_SetPrivate(cx, obj, conn.release());
    setProp(cx, obj, "ip", str(cx, ip));
    setProp(cx, obj, "peer", str(cx, ip + ":" + std::to_string(port)));
    *rval = obj;
    return 1;
}

int sendToFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 3, "Socket.sendTo(<address>, <port>, <data>)");
    Sock *s = sockOf(cx, self);
    if (s->mode != Mode::Udp) api->JS_ReportError(cx, "Socket.sendTo: needs a udp socket");
    std::string address = chars(cx, argv[0]);
    int port = int(api->valueToNumber(cx, argv[1]));
    std::string data = bytes(cx, argv[2]);
    if (s->closed) {
        *rval = api->newNumber(cx, -1);
        return 1;
    }
    Use use(s);
    int64_t deadline = deadlineFor(s->timeoutSec);
    long n = outsideRequest(cx, [&]() -> long {
        std::lock_guard<std::mutex> lock(s->io);
        std::string why;
        addrinfo *list = nullptr;
        // The descriptor is made on first use, and the destination is resolved to IPv4 only. "*"
        // becomes the broadcast address.
        if (!ensureUdp(s, &why) || !resolve(address, port, SOCK_DGRAM, true, &list, &why)) return -1;
        long sent = -1;
        for (;;) {
            // Sends to the first resolved address only. The whole datagram goes in one call.
            ssize_t k = sendto(s->fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                               list->ai_addr, list->ai_addrlen);
            if (k >= 0) {
                sent = long(k);
                break;
            }
            if (errno == EINTR) continue;
            // A full send buffer waits for space until the deadline. Other errors leave sent at
            // -1.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFd(s, POLLOUT, deadline) == 1) continue;
            break;
        }
        freeaddrinfo(list);
        return sent;
    });
    *rval = api->newNumber(cx, double(n));
    return 1;
}

int recvFromFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 2, "Socket.recvFrom(<address>, <port>)");
    Sock *s = sockOf(cx, self);
    if (s->mode != Mode::Udp) api->JS_ReportError(cx, "Socket.recvFrom: needs a udp socket");
    std::string address = chars(cx, argv[0]);
    int port = int(api->valueToNumber(cx, argv[1]));
    std::string data, ip;
    int from = 0;
    if (!s->closed) {
        Use use(s);
        int64_t deadline = deadlineFor(s->timeoutSec);
        outsideRequest(cx, [&]() {
            std::string why;
            {
                std::lock_guard<std::mutex> lock(s->io);
                // fresh means no earlier bind, connect or send gave the socket a descriptor.
                bool fresh = s->fd < 0;
                if (!ensureUdp(s, &why)) return;
                // Binds to the port asked for only on a new descriptor and only when the port is
                // positive. If the bind fails, the call returns an empty record.
                if (fresh && port > 0) {
                    // Neither bound nor used yet: listen on the port asked for.
                    sockaddr_in sa{};
                    sa.sin_family = AF_INET;
                    sa.sin_port = htons(uint16_t(port));
                    sa.sin_addr.s_addr = htonl(INADDR_ANY);
                    if (::bind(s->fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return;
                }
            }
            // The wait holds no lock: a datagram socket keeps no state of
            // ours between calls, and a listener's receive must not hold up
            // a send on its socket (a request whose answer it waits for).
            // `users` keeps the descriptor open meanwhile.
            in_addr want{};
            // A non-empty address other than "*" filters datagrams by IPv4 source address; the
            // port is not compared.
            bool any = address.empty() || address == "*";
            if (!any) {
                addrinfo *list = nullptr;
                if (!resolve(address, 0, SOCK_DGRAM, true, &list, &why)) return;
                want = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
                freeaddrinfo(list);
            }
            // 64 KiB is large enough for any IPv4 UDP datagram, so none is cut short.
            std::vector<char> buf(65536);
            for (;;) {
                if (waitFd(s, POLLIN, deadline) != 1) return;
                sockaddr_storage sa{};
                socklen_t len = sizeof sa;
                ssize_t k = recvfrom(s->fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
                if (k < 0) {
                    // Another reader on this socket may have taken the datagram that woke the
                    // poll.
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    return;
                }
                // Datagrams from other senders are dropped, and the wait goes on until the
                // deadline.
                if (!any && (sa.ss_family != AF_INET ||
                             reinterpret_cast<sockaddr_in *>(&sa)->sin_addr.s_addr != want.s_addr))
                    continue;   // another sender: not for this call
                data.assign(buf.data(), size_t(k));
                ip = addrText(sa, &from);
                return;
            }
        });
    }
    // On a time-out, close or error, the record has empty data, an empty ip and port 0.
    kst_value rec = api->newObject(cx, KST_VOID);
    setProp(cx, rec, "data", str(cx, data));
    setProp(cx, rec, "ip", str(cx, ip));
    setProp(cx, rec, "port", api->newNumber(cx, from));
    *rval = rec;
    return 1;
}

int closeFn(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    Sock *s = sockOf(cx, self);
    // Releases at once when the socket is idle. Otherwise it wakes the blocked call, and that call
    // releases.
    closeSock(s);
    *rval = KST_TRUE;
    return 1;
}

// ---- static functions ----

int getHostNameFn(duk_context *cx, kst_value, int, kst_value *, kst_value *rval) {
    char name[256] = "";
    // One byte is kept back because gethostname need not terminate a truncated name; the zeroed
    // array supplies the terminator.
    if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
    *rval = api->newString(cx, nullptr, name);
    return 1;
}

int getHostInfosFn(duk_context *cx, kst_value, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Socket.getHostInfos(<name or address>)");
    std::string name = chars(cx, argv[0]);
    std::string ip, host;
    outsideRequest(cx, [&]() {
        if (name.empty()) return;
        addrinfo hints{}, *list = nullptr;
        // IPv4 only. Only the first address found is returned.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return;
        char buf[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr, buf, sizeof buf);
        ip = buf;
        char found[NI_MAXHOST] = "";
        // NI_NAMEREQD fails when there is no reverse name, so host is then left out instead of
        // repeating the address.
        if (getnameinfo(list->ai_addr, list->ai_addrlen, found, sizeof found, nullptr, 0, NI_NAMEREQD) == 0)
            host = found;
        freeaddrinfo(list);
    });
    kst_value rec = api->newObject(cx, KST_VOID);
    // ip is false when the name could not be resolved.
    setProp(cx, rec, "ip", ip.empty() ? KST_FALSE : str(cx, ip));
    if (!host.empty()) setProp(cx, rec, "host", api->newString(cx, nullptr, host.c_str()));
    *rval = rec;
    return 1;
}

int getLocalAddressFn(duk_context *cx, kst_value, int, kst_value *, kst_value *rval) {
    std::string ip = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
            ip = buf;
            break;
        }
        freeifaddrs(list);
    }
    *rval = api->newString(cx, nullptr, ip.c_str());
    return 1;
}

int createCertFn(duk_context *cx, kst_value, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Socket.createSSLCertificate(<request>)");
    kst_value r = argv[0];
    CertRequest req;
    req.keyFile = charsProp(cx, r, "keyFile");
    req.password = charsProp(cx, r, "password");
    req.outputFile = charsProp(cx, r, "outputFile");
    req.cn = charsProp(cx, r, "CN");
    req.o = charsProp(cx, r, "O");
    req.ou = charsProp(cx, r, "OU");
    // Defaults: serial 1, notBefore 0 and notAfter 365 × 24 × 3600 = 31,536,000.
    req.serial = (long long)api->getNumberProperty(cx, r, "serial", 1);
    req.notBefore = long(api->getNumberProperty(cx, r, "notBefore", 0));
    req.notAfter = long(api->getNumberProperty(cx, r, "notAfter", 365 * 24 * 3600));
    std::string pem, err;
    // Building the certificate runs outside the engine request.
    bool ok = outsideRequest(cx, [&]() { return makeCertificate(req, &pem, &err); });
    if (!ok) api->JS_ReportError(cx, "Unable to create SSL certificate: %s", err.c_str());
    *rval = str(cx, pem);
    return 1;
}

int fingerprintFn(duk_context *cx, kst_value, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Socket.getCertificateFingerprint(<certificate file>)");
    std::string file = chars(cx, argv[0]), hex, err;
    // On success, hex holds the value a client sets as peerFingerprint.
    if (!fileFingerprint(file, &hex, &err)) api->JS_ReportError(cx, "%s", err.c_str());
    *rval = str(cx, hex);
    return 1;
}

// Instance methods. The entry with null name and function ends the table.
const kst_function_spec kMethods[] = {
    {"setTimeout", setTimeoutFn, 1},
    {"connect", connectFn, 2},
    {"startTLS", startTLSFn, 1},
    {"send", sendFn, 1},
    {"recv", recvFn, 1},
    {"bind", bindFn, 2},
    {"accept", acceptFn, 0},
    {"sendTo", sendToFn, 3},
    {"recvFrom", recvFromFn, 2},
    {"close", closeFn, 0},
    {nullptr, nullptr, 0},
};

// Functions called on the Socket class itself rather than on an instance.
const kst_function_spec kStatics[] = {
    {"getHostName", getHostNameFn, 0},
    {"getHostInfos", getHostInfosFn, 1},
    {"getLocalAddress", getLocalAddressFn, 0},
    {"createSSLCertificate", createCertFn, 1},
    {"getCertificateFingerprint", fingerprintFn, 1},
    {nullptr, nullptr, 0},
};

// An empty property table, passed for both property slots of the class.
const kst_property_spec kNoProps[] = {{nullptr, 0, 0}};

} // namespace
} // namespace kstmod

// Must run before any Socket function, because they all call the engine through api. It registers
// the constructor, the methods, the static functions and finalize.
extern "C" __attribute__((visibility("default"))) void initModule(duk_context *cx, const kst_host_api *table) {
    kstmod::api = table;
    table->initClass(cx, "Socket", kstmod::ctor, 1, kstmod::kNoProps, kstmod::kMethods, kstmod::kNoProps,
                     kstmod::kStatics, kstmod::finalize);
}
