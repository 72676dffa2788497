// The Serial class: serial ports through termios, raw 8-bit lines.
//
// Setup record fields read by open() and set(): port, baudRate, byteSize
// (5 to 8, default 8), readTimeout (ms a read waits for its first byte,
// default 1000). bufInSize and bufOutSize size Windows driver buffers and
// mean nothing here. open() fills in `handle` (the descriptor number).
//
// read({count}) returns as soon as `count` bytes arrived, or when the line
// stays silent (readTimeout before the first byte; after that a gap of
// 20 character times, at least 50 ms), with whatever arrived: "" on silence.
//
// A port closed by another thread wakes a blocked read or write; the
// descriptor is released by the last call still using it.
#include "module_glue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kstmod {

// Set by initModule before the class is defined; every glue helper that reads kstmod::api
// (outsideRequest, chars, bytes, str) depends on it.
const kst_host_api *api = nullptr;

namespace {

// Per-object state, kept as the Serial object's private data. fd is atomic because read and write
// poll it outside the request while close() runs on another thread. wakeFd is an eventfd that
// closePort signals to wake a waiting poll. orphan means finalize ran while a call was still
// inside, so that call's Use must free the Port. The io mutex serialises set, read and write on
// the descriptor.
struct Port {
    std::atomic<int> fd{-1};
    int wakeFd = -1;
    std::atomic<bool> closed{false};
    int users = 0;          // calls in progress (changed under the request)
    bool orphan = false;
    int readTimeoutMs = 1000;
    int baud = 9600;
    std::mutex io;
};

// Repeating it does nothing, because fd is -1 after the first call.
void releaseOs(Port *p) {
    if (p->fd >= 0) {
        close(p->fd);
        p->fd = -1;
    }
}

// Frees the descriptor, the eventfd and the Port itself; only reached when no call is using the
// port.
void destroy(Port *p) {
    releaseOs(p);
    if (p->wakeFd >= 0) close(p->wakeFd);
    delete p;
}

// While calls are in progress, the descriptor stays open so their poll never sees a closed or
// reused number. Instead, closed is set and the eventfd is signalled, so waitFd returns -1 and the
// last Use releases the descriptor. The eventfd counter stays nonzero until openFn drains it.
void closePort(Port *p) {
    p->closed = true;
    if (p->users > 0) {
        uint64_t one = 1;
        (void)!write(p->wakeFd, &one, sizeof one);
    } else {
        releaseOs(p);
    }
}

// Counts a call in progress. It is built before leaving the request and destroyed after
// outsideRequest returns, so users only changes under the request. The last one out performs a
// release or destroy that was deferred by closePort or finalize.
struct Use {
    Port *p;
    explicit Use(Port *port) : p(port) { p->users++; }
    ~Use() {
        if (--p->users > 0) return;
        if (p->orphan) destroy(p);
        else if (p->closed) releaseOs(p);
    }
};

// Reports an error for an object without a Port, for example one already finalized.
Port *portOf(duk_context *cx, kst_value self) {
    Port *p = static_cast<Port *>(api->JS_GetPrivate(cx, self));
    if (!p) api->JS_ReportError(cx, "Serial: not a serial port object");
    return p;
}

// The private pointer is cleared first, so no later call can find the Port. If a call is still
// inside, the delete is left to that call's Use.
void finalize(duk_context *cx, kst_value obj) {
    Port *p = static_cast<Port *>(api->JS_GetPrivate(cx, obj));
    if (!p) return;
    api->JS_SetPrivate(cx, obj, nullptr);
    if (p->users > 0) {
        p->orphan = true;
        closePort(p);
    } else {
        destroy(p);
    }
}

// A monotonic clock keeps deadlines from jumping when the wall clock is changed.
int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// 1 ready, 0 time-out, -1 closed or line gone.
int waitFd(Port *p, short events, int64_t deadline) {
    // closed and fd are re-checked on every round, and the remaining time is recomputed after each
    // EINTR. The eventfd is polled with the line so that closePort ends the wait early.
    for (;;) {
        if (p->closed || p->fd < 0) return -1;
        int64_t left = deadline - nowMs();
        if (left <= 0) return 0;
        pollfd f[2] = {{p->fd, events, 0}, {p->wakeFd, POLLIN, 0}};
        // The cap keeps the int cast from overflowing on a very distant deadline.
        int n = poll(f, 2, int(std::min<int64_t>(left, 1000000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (p->closed) return -1;
        if (n > 0 && (f[0].revents & events)) return 1;
        // A hang-up or error on the line ends the wait as "line gone" rather than looping.
        if (n > 0 && (f[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
    }
}

// Only exact matches are accepted: 9600 gives B9600, while 14400 gives B0, which configure
// rejects, so open() returns false.
speed_t speedOf(int baud) {
    static const struct { int baud; speed_t speed; } table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    };
    for (auto &e : table)
        if (e.baud == baud) return e.speed;
    return B0;
}

struct Setup {
    std::string port;
    int baud, byteSize, readTimeoutMs;
};

// A missing baudRate or readTimeout falls back to the port's current value, so set({readTimeout:
// 500}) keeps the speed. byteSize falls back to 8 each time, not to the current size.
Setup readSetup(duk_context *cx, kst_value rec, const Port *p) {
    Setup s;
    s.port = charsProp(cx, rec, "port");
    s.baud = int(api->getNumberProperty(cx, rec, "baudRate", p->baud));
    s.byteSize = int(api->getNumberProperty(cx, rec, "byteSize", 8));
    s.readTimeoutMs = int(api->getNumberProperty(cx, rec, "readTimeout", p->readTimeoutMs));
    return s;
}

// Raw line: no echo, no translation, no flow control, reads never block.
bool configure(int fd, const Setup &s) {
    speed_t speed = speedOf(s.baud);
    // The setup is rejected before the line is touched. The range check also keeps the sizes index
    // below within 0 to 3.
    if (speed == B0 || s.byteSize < 5 || s.byteSize > 8) return false;
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // Parity, two stop bits and hardware flow control are cleared, so byteSize 8 gives 8N1.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The index is byteSize minus 5, so 7 selects CS7. CLOCAL makes the line ignore modem control,
    // and CREAD enables the receiver.
    t.c_cflag |= sizes[s.byteSize - 5] | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0 and O_NONBLOCK set, read returns at once with whatever is buffered;
    // all waiting goes through waitFd.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The eventfd is non-blocking, so the drain in openFn and the signal in closePort never wait. The
// Port belongs to the object until finalize.
int ctor(duk_context *cx, kst_value self, int, kst_value *, kst_value *) {
    Port *p = new Port;
    p->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    api->JS_SetPrivate(cx, self, p);
    return 1;
}

int openFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Serial.open(<setup>)");
    Port *p = portOf(cx, self);
    Setup s = readSetup(cx, argv[0], p);
    // A call still using the descriptor would have it closed under it, so reopening is refused
    // while any call is in progress.
    if (p->users > 0) api->JS_ReportError(cx, "Serial: in use by another thread");
    releaseOs(p);
    // The signal left by an earlier close() is drained; otherwise the next poll would wake at once
    // and every wait would report "closed".
    if (p->closed) {
        uint64_t v;
        (void)!read(p->wakeFd, &v, sizeof v);
        p->closed = false;
    }
    *rval = KST_FALSE;
    // An empty port name returns false without opening anything.
    if (s.port.empty()) return 1;
    // Holds the port across the outside-request open, so a finalize meanwhile orphans the Port
    // instead of deleting it.
    Use use(p);
    int fd = outsideRequest(cx, [&]() -> int {
        // O_NONBLOCK lets open return without waiting for the line, and O_NOCTTY keeps the port
        // from becoming the process's controlling terminal.
        int fd = ::open(s.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        // One owner per line: a scan must not steal a port in use.
        if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0 || !configure(fd, s)) {
            close(fd);
            return -1;
        }
        // Discards bytes that were queued before the line was configured.
        tcflush(fd, TCIOFLUSH);
        return fd;
    });
    if (fd < 0) return 1;
    p->fd = fd;
    p->baud = s.baud;
    // A readTimeout of 0 or less becomes 1 ms, so a read still polls once. At 0, waitFd would
    // return time-out without polling.
    p->readTimeoutMs = s.readTimeoutMs > 0 ? s.readTimeoutMs : 1;
    // Unlike setProp, handle is defined writable.
    api->JS_DefineProperty(cx, argv[0], "handle", api->newNumber(cx, fd), nullptr, nullptr, KST_PROP_ENUMERATE);
    *rval = KST_TRUE;
    return 1;
}

int setFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Serial.set(<setup>)");
    Port *p = portOf(cx, self);
    // Read before the state checks, so a bad setup record is still read even when the port is
    // closed.
    Setup s = readSetup(cx, argv[0], p);
    *rval = KST_FALSE;
    if (p->closed || p->fd < 0) return 1;
    Use use(p);
    bool ok = outsideRequest(cx, [&]() {
        // Waits for any read or write in progress, so the line is never reconfigured mid-transfer;
        // this can last up to that call's own timeout.
        std::lock_guard<std::mutex> lock(p->io);
        return configure(p->fd, s);
    });
    if (ok) {
        p->baud = s.baud;
        // A readTimeout of 0 or less keeps the previous value here, while open() clamps it to 1
        // ms.
        if (s.readTimeoutMs > 0) p->readTimeoutMs = s.readTimeoutMs;
    }
    *rval = KST_BOOL(ok);
    return 1;
}

int writeFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Serial.write({content})");
    Port *p = portOf(cx, self);
    std::string data = bytes(cx, api->getProperty(cx, argv[0], "content"));
    if (p->closed || p->fd < 0) {
        *rval = api->newNumber(cx, 0);
        return 1;
    }
    Use use(p);
    // Room for the bytes at the line's speed, plus a second.
    int64_t deadline = nowMs() + 1000 + int64_t(data.size()) * 10000 / std::max(p->baud, 1);
    // Returns the count actually written, which is less than the content size when the deadline
    // passes, the port is closed, or write fails.
    size_t done = outsideRequest(cx, [&]() -> size_t {
        std::lock_guard<std::mutex> lock(p->io);
        size_t n = 0;
        while (n < data.size()) {
            ssize_t k = ::write(p->fd, data.data() + n, data.size() - n);
            if (k > 0) {
                n += size_t(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            // EAGAIN means the output buffer is full, so the loop waits for room until the shared
            // deadline; any other error, or a zero return, ends the loop.
            if (k < 0 && errno == EAGAIN && waitFd(p, POLLOUT, deadline) == 1) continue;
            break;
        }
        return n;
    });
    *rval = api->newNumber(cx, double(done));
    return 1;
}

int readFn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "Serial.read({count})");
    Port *p = portOf(cx, self);
    double c = api->getNumberProperty(cx, argv[0], "count", 4096);
    // A count below 1 or a NaN gives 0, which returns "" without touching the line; large counts
    // are capped at 1e7 bytes.
    size_t count = c >= 1 ? size_t(std::min(c, 1e7)) : 0;
    if (p->closed || p->fd < 0 || count == 0) {
        *rval = api->newStringN(cx, "", 0);
        return 1;
    }
    Use use(p);
    // Both values are copied in the request, because set() on another thread may change them while
    // the read runs outside it.
    int timeoutMs = p->readTimeoutMs;
    // Twenty character times, with at least 50 ms: at 9600 baud, 20*10000/9600 = 20 ms, which
    // becomes 50; at 1200 baud it is 166 ms.
    int gapMs = std::max(50, 20 * 10000 / std::max(p->baud, 1));
    std::string out = outsideRequest(cx, [&]() -> std::string {
        std::lock_guard<std::mutex> lock(p->io);
        std::string got;
        char buf[4096];
        // The first byte has readTimeout to arrive. After each chunk, the deadline moves to gapMs
        // from that moment.
        int64_t deadline = nowMs() + timeoutMs;
        while (got.size() < count) {
            if (waitFd(p, POLLIN, deadline) != 1) break;
            // Never asks for more than the bytes still wanted, so the result is at most count
            // bytes.
            ssize_t k = ::read(p->fd, buf, std::min(sizeof buf, count - got.size()));
            if (k > 0) {
                got.append(buf, size_t(k));
                deadline = nowMs() + gapMs;
                continue;
            }
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;   // the far end is gone (EIO on a hung-up line)
        }
        return got;
    });
    *rval = str(cx, out);
    return 1;
}

// Can run while another thread is blocked in read or write, which closePort wakes. Returns true
// even when the port was already closed.
int closeFn(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    closePort(portOf(cx, self));
    *rval = KST_TRUE;
    return 1;
}

const kst_function_spec kMethods[] = {
    {"open", openFn, 1},
    {"set", setFn, 1},
    {"write", writeFn, 1},
    {"read", readFn, 1},
    {"close", closeFn, 0},
    {nullptr, nullptr, 0},
};
// Empty tables holding only their terminators: the class has no properties and no static
// functions.
const kst_function_spec kNoFuncs[] = {{nullptr, nullptr, 0}};
const kst_property_spec kNoProps[] = {{nullptr, 0, 0}};

} // namespace
} // namespace kstmod

// The table is stored before the class is defined, because the natives and finalize read it
// through kstmod::api.
extern "C" __attribute__((visibility("default"))) void initModule(duk_context *cx, const kst_host_api *table) {
    kstmod::api = table;
    table->initClass(cx, "Serial", kstmod::ctor, 0, kstmod::kNoProps, kstmod::kMethods, kstmod::kNoProps,
                     kstmod::kNoFuncs, kstmod::finalize);
}
