/*
 * Implements the blocking I/O behind a script socket record on non-blocking descriptors: every
 * read, write or TLS step that would block waits in waitFd, which polls the descriptor together
 * with the record's eventfd until it is ready, the deadline passes or the socket is closed. fill
 * and sendAll run the TLS handshake first when a TLS session is present, then loop over
 * SSL_read_ex/SSL_write_ex or recv/send. closeSock, reopen and releaseOs share the closed flag,
 * the users count and the eventfd, so that OS resources are released only once no call still uses
 * them. SigpipeGuard wraps TLS calls so that a write to a reset peer cannot raise SIGPIPE for the
 * process.
 */
#include "sock_io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kstmod {

// Size of the read buffer. fill grows rbuf to this once and never beyond it.
static const size_t kReadBuffer = 64 * 1024;

// Copies n bytes from rpos on. Example: with rpos 3 and rlen 10, take(7) moves rpos to 10, which
// equals rlen, so both reset to 0 and the next fill writes from the start of the buffer again.
std::string Sock::take(size_t n) {
    std::string out(rbuf.data() + rpos, n);
    rpos += n;
    if (rpos == rlen) rpos = rlen = 0;
    return out;
}

Sock *newSock(Mode m) {
    Sock *s = new Sock;
    s->mode = m;
    // Non-blocking eventfd whose counter closeSock raises. If eventfd fails, wakeFd stays -1 and
    // waitFd polls the descriptor alone.
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return s;
}

// Order matters: the SSL object is freed before the context it was made from, and the descriptor
// is closed last. The eventfd is left open, and the flags and read buffer are reset so the record
// can be connected or bound again.
void releaseOs(Sock *s) {
    if (s->ssl) {
        SigpipeGuard g;
        // Sends close_notify only after a completed handshake, under the guard in case the peer
        // already reset the connection.
        if (s->handshakeDone) SSL_shutdown(s->ssl);   // close_notify, no wait
        SSL_free(s->ssl);
        s->ssl = nullptr;
    }
    if (s->ctx) {
        SSL_CTX_free(s->ctx);
        s->ctx = nullptr;
    }
    if (s->fd >= 0) {
        close(s->fd);
        s->fd = -1;
    }
    s->handshakeDone = false;
    s->listening = false;
    s->rpos = s->rlen = 0;
}

// closed is raised first so that a waiter checking it after poll returns -1.
void closeSock(Sock *s) {
    s->closed = true;
    // With calls in progress, nothing is freed here. The last Use releases the resources instead.
    if (s->users > 0) {
        uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which wakes a poll in waitFd on another thread.
        if (s->wakeFd >= 0) (void)!write(s->wakeFd, &one, sizeof one);
        // Also shut the descriptor down: a peer blocked on us sees the end.
        if (s->fd >= 0) shutdown(s->fd, SHUT_RDWR);
    } else {
        releaseOs(s);
    }
}

// Fails while any call uses the record. An open, idle socket passes unchanged.
bool reopen(Sock *s) {
    if (s->users > 0) return false;
    if (s->closed) {
        releaseOs(s);
        uint64_t v;
        // Reading an eventfd resets its counter to zero, so a stale wake-up cannot end the next
        // wait at once.
        if (s->wakeFd >= 0) (void)!read(s->wakeFd, &v, sizeof v);
        s->closed = false;
    }
    return true;
}

// Monotonic milliseconds, so wall-clock changes do not move deadlines. For example, 5 s plus
// 250,000,000 ns gives 5250.
static int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Example: 2.5 s becomes now + 2500 ms. Zero, negative and NaN all give -1, meaning no deadline.
int64_t deadlineFor(double seconds) {
    if (!(seconds > 0)) return -1;
    return nowMs() + int64_t(seconds * 1000);
}

int waitFd(Sock *s, short events, int64_t deadline) {
    for (;;) {
        // Checked on each pass, so a close raised between polls also ends the wait.
        if (s->closed || s->fd < 0) return -1;
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - nowMs();
            if (left <= 0) return 0;
            // Caps the poll time at 1,000,000 ms so that it fits an int. The loop recomputes what
            // remains after each poll.
            wait = left > 1000000 ? 1000000 : int(left);
        }
        pollfd p[2] = {{s->fd, events, 0}, {s->wakeFd, POLLIN, 0}};
        int n = poll(p, s->wakeFd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A wake through the eventfd counts as closed even if the descriptor is also ready.
        if (s->closed) return -1;
        // Only events on the descriptor itself count. POLLERR and POLLHUP also appear in revents,
        // so the caller's next call reports them.
        if (n > 0 && p[0].revents) return 1;
    }
}

// Waits as TLS asks after a WANT_READ/WANT_WRITE; false when it cannot go on.
static bool tlsWait(Sock *s, int rc, int64_t deadline) {
    // SSL_get_error needs the rc of the failed call it explains. Any error other than WANT_READ or
    // WANT_WRITE ends the operation.
    int e = SSL_get_error(s->ssl, rc);
    if (e == SSL_ERROR_WANT_READ) return waitFd(s, POLLIN, deadline) == 1;
    if (e == SSL_ERROR_WANT_WRITE) return waitFd(s, POLLOUT, deadline) == 1;
    return false;
}

bool handshake(Sock *s, int64_t deadline, std::string *err) {
    // Plain sockets and already finished handshakes pass at once. An accepted TLS socket does its
    // server handshake here on its first read or write.
    if (!s->ssl || s->handshakeDone) return true;
    SigpipeGuard g;
    // Empties the OpenSSL error queue, so a code found below comes from this handshake.
    ERR_clear_error();
    for (;;) {
        int rc = SSL_do_handshake(s->ssl);
        if (rc == 1) {
            s->handshakeDone = true;
            return true;
        }
        int e = SSL_get_error(s->ssl, rc);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && tlsWait(s, rc, deadline)) continue;
        // Picks the message in order of priority: a failed certificate check first, then the last
        // queued OpenSSL reason, then a wait that ended as time-out or close, and otherwise a
        // generic failure.
        if (err) {
            unsigned long code = ERR_peek_last_error();
            long vr = SSL_get_verify_result(s->ssl);
            if (vr != X509_V_OK)
                *err = std::string("certificate refused: ") + X509_verify_cert_error_string(vr);
            else if (code)
                *err = ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "TLS error";
            else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                *err = s->closed ? "socket closed" : "TLS handshake timed out";
            else
                *err = "TLS handshake failed";
        }
        return false;
    }
}

long fill(Sock *s, int64_t deadline) {
    // Returns 0 when there is no room. recv calls fill only when nothing is buffered, which resets
    // rpos and rlen to 0 first.
    if (s->rbuf.size() < kReadBuffer) s->rbuf.resize(kReadBuffer);
    if (s->rlen == s->rpos) s->rpos = s->rlen = 0;
    char *dst = s->rbuf.data() + s->rlen;
    size_t room = s->rbuf.size() - s->rlen;
    if (room == 0) return 0;
    if (s->ssl) {
        if (!handshake(s, deadline, nullptr)) return 0;
        SigpipeGuard g;
        for (;;) {
            size_t got = 0;
            ERR_clear_error();
            // SSL_read_ex may return fewer bytes than room. Only what arrived is added to rlen.
            int rc = SSL_read_ex(s->ssl, dst, room, &got);
            if (rc == 1) {
                s->rlen += got;
                return long(got);
            }
            if (!tlsWait(s, rc, deadline)) return 0;
        }
    }
    for (;;) {
        // recv returning 0 means the peer closed its end, which is reported as 0 like a time-out.
        ssize_t n = recv(s->fd, dst, room, MSG_DONTWAIT);
        if (n > 0) {
            s->rlen += size_t(n);
            return long(n);
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        if (waitFd(s, POLLIN, deadline) != 1) return 0;
    }
}

// Loops until all n bytes are out. Any error, time-out or close returns -1 even after a partial
// send, so the count of bytes already written is lost.
long sendAll(Sock *s, const char *p, size_t n, int64_t deadline) {
    size_t done = 0;
    if (s->ssl) {
        if (!handshake(s, deadline, nullptr)) return -1;
        SigpipeGuard g;
        while (done < n) {
            size_t put = 0;
            ERR_clear_error();
            int rc = SSL_write_ex(s->ssl, p + done, n - done, &put);
            if (rc == 1) {
                done += put;
                continue;
            }
            if (!tlsWait(s, rc, deadline)) return -1;
        }
        return long(done);
    }
    while (done < n) {
        if (s->closed) return -1;
        // MSG_NOSIGNAL keeps a plain send from raising SIGPIPE, so only the TLS path needs the
        // guard.
        ssize_t k = send(s->fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            done += size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFd(s, POLLOUT, deadline) != 1) return -1;
            continue;
        }
        // send returning 0, or an error that is neither EINTR nor EAGAIN, ends the send.
        return -1;
    }
    return long(done);
}

// Blocks SIGPIPE on this thread only and keeps the old mask. It records whether a SIGPIPE was
// already pending, so that one is not swallowed.
SigpipeGuard::SigpipeGuard() {
    sigset_t set, pending;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    if (!wasPending) {
        // Swallow a SIGPIPE our own write raised on this thread.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        // A zero timeout makes sigtimedwait take pending SIGPIPEs without blocking. It returns the
        // signal number, which is positive, for each one it takes.
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
    }
    // Restoring the mask comes after the drain, or a pending SIGPIPE would be delivered here.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace kstmod
