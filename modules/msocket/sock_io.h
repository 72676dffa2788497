// The native record behind a script Socket and its blocking I/O.
//
// Threading: every field but `closed` is changed only by a thread that holds
// the engine request, or by the one thread that holds `io` while it works
// outside the request. close() from another thread only raises `closed` and
// signals `wakeFd`; the descriptor and the TLS state are released by the last
// call still using them (`users`), so a blocked call never sees them vanish.
#ifndef KESTUN_MSOCKET_SOCK_IO_H
#define KESTUN_MSOCKET_SOCK_IO_H

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kstmod {

enum class Mode { Tcp, Udp, Ssl };

struct Sock {
    Mode mode = Mode::Tcp;
    std::atomic<int> fd{-1};
    int wakeFd = -1;                 // eventfd, readable once close() ran
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    bool handshakeDone = false;
    bool listening = false;
    std::atomic<bool> closed{false};
    int users = 0;                   // calls in progress (request-guarded)
    bool orphan = false;             // script object collected
    double timeoutSec = 10;          // default for recv, recvFrom, connect, send
    std::mutex io;                   // one blocking user at a time (a UDP receive waits without it)

    // Read buffer: requests read one byte at a time cost a copy, not a syscall.
    std::vector<char> rbuf;
    size_t rpos = 0, rlen = 0;

    size_t buffered() const { return rlen - rpos; }
    std::string take(size_t n);      // n <= buffered()
};

Sock *newSock(Mode m);
// Drops the OS resources (descriptor, TLS, wake-up fd). Only with users == 0.
void releaseOs(Sock *s);
// Marks closed and wakes a blocked user; releases at once when idle.
void closeSock(Sock *s);
// Clears a closed, idle socket so it can be connected or bound again.
bool reopen(Sock *s);

int64_t deadlineFor(double seconds);   // -1: none

// All the functions below run outside the engine request and never throw.
// Wait for events on the descriptor: 1 ready, 0 time-out, -1 closed/error.
int waitFd(Sock *s, short events, int64_t deadline);
// TLS handshake when pending (server side of accepted sockets, client connect).
bool handshake(Sock *s, int64_t deadline, std::string *err);
// Fills the read buffer once: >0 bytes, 0 end/time-out/closed/error.
long fill(Sock *s, int64_t deadline);
// Sends everything: bytes sent, or -1.
long sendAll(Sock *s, const char *p, size_t n, int64_t deadline);

// SIGPIPE from a TLS write on a reset connection must not end the process.
struct SigpipeGuard {
    SigpipeGuard();
    ~SigpipeGuard();
    bool wasPending;
    sigset_t old;
};

} // namespace kstmod

#endif
