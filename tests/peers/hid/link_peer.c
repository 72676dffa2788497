#define _GNU_SOURCE
/* The device end of the serial HID link, on a pseudo-terminal master.
 *
 * Tokens: SYNC is echoed; ESC then GET_SPEED_CAPS answers '0' + the best
 * speed index; SET_SPEED then '0' + index answers SET_SPEED_OK and moves the
 * device to that speed (SET_SPEED_NOK above its best). Fragments: type
 * (SEND | LAST on the host's last one), n * 16 + n, n bytes, XOR; each one is
 * answered OK or NOK. An exchange is the 8-byte setup block and, for a
 * host-to-device request, its data; a device-to-host request is answered
 * with RESPONSE fragments, each waiting for the host's OK (NOK: sent again,
 * 3 times at most). A request the device does not know gets no answer.
 *
 * The line speed the host set is read from the terminal settings (the
 * master sees the slave's). Bytes at another speed than the device's are
 * noise to it and are dropped; seeing 2400 baud brings the device back to
 * 2400, as after a reset. */
#include "link_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { SEND = 0x01, SET_SPEED = 0x02, RESPONSE = 0x04, OK = 0x06, GET_SPEED_CAPS = 0x07, NOK = 0x15,
       SYNC = 0x16, ESC = 0x1B, SET_SPEED_NOK = 0x21, SET_SPEED_OK = 0x2A, LAST = 0x80 };
enum { F_NONE, F_NOK, F_CHECKSUM, F_BABBLE, F_SILENCE, F_UNPLUG, F_SPEED };
static const speed_t kSpeeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};

struct Link {
    Ups *ups;
    FILE *log;
    int master;
    char slave[64];
    int speed, caps;
    volatile int fault;
    pthread_t reader, babbler;
    /* the exchange being received */
    uint8_t frame[600];
    int frame_len;
    int state, type, need, got;
    uint8_t frag[8];
};

enum { S_IDLE, S_SPEED, S_LENGTH, S_DATA, S_SUM };

static void send_bytes(Link *l, const uint8_t *b, int n) {
    while (n > 0) {
        ssize_t k = write(l->master, b, (size_t)n);
        if (k > 0) b += k, n -= (int)k;
        else if (k < 0 && errno != EINTR && errno != EAGAIN) return;
        else usleep(1000);
    }
}

static void token_out(Link *l, uint8_t t) { send_bytes(l, &t, 1); }

/* One byte from the host within ms, or -1. */
static int token_in(Link *l, int ms) {
    struct pollfd p = {l->master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return -1;
    uint8_t b;
    return read(l->master, &b, 1) == 1 ? b : -1;
}

static int line_speed(Link *l) {
    struct termios t;
    if (tcgetattr(l->master, &t) != 0) return -1;
    for (int i = 0; i < 8; i++)
        if (cfgetospeed(&t) == kSpeeds[i]) return i;
    return -1;
}

static void respond(Link *l, const uint8_t *data, int len) {
    for (int at = 0; at < len; at += 8) {
        int n = len - at < 8 ? len - at : 8;
        uint8_t frag[11];
        frag[0] = (uint8_t)(RESPONSE | (at + n >= len ? LAST : 0));
        frag[1] = (uint8_t)(n * 16 + n);
        frag[2 + n] = 0;
        for (int i = 0; i < n; i++) frag[2 + i] = data[at + i], frag[2 + n] ^= data[at + i];
        int tries = 0;
        for (;;) {
            if (l->fault == F_CHECKSUM) {
                l->fault = F_NONE;
                frag[2 + n] ^= 0xFF;
                send_bytes(l, frag, 3 + n);
                frag[2 + n] ^= 0xFF;
            } else {
                send_bytes(l, frag, 3 + n);
            }
            int t = token_in(l, 1000);
            if (t == OK) break;
            if (++tries >= 3 || t != NOK) return;
        }
    }
}

static void exchange(Link *l) {
    uint8_t reply[2048];
    if (l->frame_len < 8) return;
    const uint8_t *setup = l->frame;
    int n = ups_control(l->ups, setup, l->frame + 8, l->frame_len - 8, reply, sizeof reply);
    if ((setup[0] & 0x80) && n > 0) respond(l, reply, n);
}

static void byte_in(Link *l, uint8_t b) {
    switch (l->state) {
    case S_IDLE:
        if (b == SYNC) token_out(l, SYNC);
        else if (b == GET_SPEED_CAPS) token_out(l, (uint8_t)(0x30 + l->caps));
        else if (b == SET_SPEED) l->state = S_SPEED;
        else if ((b & 0x7F) == SEND) l->type = b, l->state = S_LENGTH;
        /* ESC and stray OK/NOK tokens need nothing */
        break;
    case S_SPEED: {
        int index = b - 0x30;
        l->state = S_IDLE;
        if (index < 0 || index > l->caps) {
            token_out(l, SET_SPEED_NOK);
            break;
        }
        token_out(l, SET_SPEED_OK);
        tcdrain(l->master);
        if (l->fault != F_SPEED) l->speed = index;
        if (l->log) fprintf(l->log, "%s S %d\n", l->ups->name, l->speed), fflush(l->log);
        break;
    }
    case S_LENGTH:
        l->need = b & 0x0F;
        l->got = 0;
        l->state = (b >> 4) == (b & 0x0F) && l->need >= 1 && l->need <= 8 ? S_DATA : S_IDLE;
        break;
    case S_DATA:
        l->frag[l->got++] = b;
        if (l->got == l->need) l->state = S_SUM;
        break;
    case S_SUM: {
        uint8_t sum = 0;
        for (int i = 0; i < l->need; i++) sum ^= l->frag[i];
        l->state = S_IDLE;
        if (sum != b || l->fault == F_NOK) {
            if (l->fault == F_NOK) l->fault = F_NONE;
            token_out(l, NOK);
            break;
        }
        if (l->frame_len + l->need > (int)sizeof l->frame) l->frame_len = 0; /* runaway: start over */
        memcpy(l->frame + l->frame_len, l->frag, (size_t)l->need);
        l->frame_len += l->need;
        token_out(l, OK);
        if (l->type & LAST) {
            exchange(l);
            l->frame_len = 0;
        }
        break;
    }
    }
}

static void *reader(void *arg) {
    Link *l = arg;
    uint8_t buf[512];
    for (;;) {
        struct pollfd p = {l->master, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r <= 0) continue;
        if (!(p.revents & POLLIN)) { /* no one has the slave open */
            usleep(20000);
            continue;
        }
        ssize_t n = read(l->master, buf, sizeof buf);
        if (n <= 0) {
            usleep(20000);
            continue;
        }
        int fault = l->fault;
        if (fault == F_SILENCE || fault == F_UNPLUG || fault == F_BABBLE) continue;
        int host = line_speed(l);
        if (host != l->speed) {
            if (host == 1) l->speed = 1; /* back to the base speed */
            l->state = S_IDLE;
            l->frame_len = 0;
            continue;
        }
        for (ssize_t i = 0; i < n; i++) byte_in(l, buf[i]);
    }
    return NULL;
}

static void *babbler(void *arg) {
    Link *l = arg;
    unsigned seed = 7;
    for (;;) {
        if (l->fault != F_BABBLE) {
            usleep(20000);
            continue;
        }
        uint8_t noise[32];
        for (int i = 0; i < 32; i++) noise[i] = (uint8_t)(rand_r(&seed) >> 3);
        noise[0] = RESPONSE; /* fragments that never end */
        noise[1] = 0x88;
        ssize_t k = write(l->master, noise, sizeof noise);
        (void)k;
        usleep(2000);
    }
    return NULL;
}

Link *link_start(Ups *ups, FILE *log) {
    Link *l = calloc(1, sizeof *l);
    l->ups = ups;
    l->log = log;
    l->speed = 1;
    l->caps = 7;
    l->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (l->master < 0 || grantpt(l->master) != 0 || unlockpt(l->master) != 0) return NULL;
    snprintf(l->slave, sizeof l->slave, "%s", ptsname(l->master));
    struct termios t;
    tcgetattr(l->master, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(l->master, TCSANOW, &t);
    fcntl(l->master, F_SETFL, fcntl(l->master, F_GETFL) | O_NONBLOCK);
    pthread_create(&l->reader, NULL, reader, l);
    pthread_create(&l->babbler, NULL, babbler, l);
    return l;
}

const char *link_slave(const Link *l) { return l->slave; }

void link_caps(Link *l, int best) { l->caps = best; }

int link_fault(Link *l, const char *fault) {
    static const char *const names[] = {"none", "nok", "checksum", "babble", "silence", "unplug", "speed"};
    for (int i = 0; i < 7; i++)
        if (!strcmp(fault, names[i])) {
            if (i == F_NONE && l->fault == F_UNPLUG) l->speed = 1; /* plugged back: a fresh device */
            l->fault = i;
            return 1;
        }
    return 0;
}
