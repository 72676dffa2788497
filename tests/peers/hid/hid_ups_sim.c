/* A simulated UPS of the HID power device class, on the serial HID link
 * (a pseudo-terminal) and on emulated USB (umockdev), for tests and
 * benchmarks of the agent. Written from the device class and the link
 * protocol; see ups_model.c for its behaviour.
 *
 *   hid_ups_sim [--usb SERIAL] [--link SERIAL [--pty-link PATH]] --control FIFO
 *               [--log FILE] -- command [args...]
 *
 * Runs the command with HID_SIM_PTY set to the link's terminal (also
 * reachable through the symbolic link PATH),
 * HID_SIM_CONTROL and HID_SIM_LOG to the FIFO and the log, and, with
 * --usb, inside a testbed where the UPS is USB device 001/002; exits with
 * the command's status. Each line written to the FIFO is one order, for
 * both devices or, after "usb" or "link", for one:
 *   mains 0|1, load N, capacity N, outlet N:0|1,
 *   fault none|nok|checksum|babble|silence|unplug|speed, caps N (link).
 * The log gets "<device> G <report>" for each GET_REPORT of a feature,
 * "<device> W <path> <value>" for each value written, "<device> S <index>"
 * for a speed change and "<device> C <order> <ms since 1970>" once an order
 * is applied. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link_peer.h"
#include "usb_peer.h"

static Ups usb_ups, link_ups;
static Usb *usb;
static Link *link_dev;
static FILE *log_file;

static long long epoch_ms(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static void order(Ups *u, const char *verb, const char *arg) {
    int ok;
    if (!strcmp(verb, "fault")) {
        if (u == &link_ups) ok = link_dev && arg && link_fault(link_dev, arg);
        else ok = usb && arg && (!strcmp(arg, "none") || !strcmp(arg, "unplug"));
        if (ok && u == &usb_ups) usb_unplug(usb, !strcmp(arg, "unplug"));
    } else if (!strcmp(verb, "caps")) {
        ok = u == &link_ups && link_dev && arg;
        if (ok) link_caps(link_dev, atoi(arg));
    } else {
        ok = ups_command(u, verb, arg);
    }
    if (!ok) fprintf(stderr, "hid_ups_sim: %s: order not understood: %s %s\n", u->name, verb, arg ? arg : "");
    if (log_file) fprintf(log_file, "%s C %s %s %lld\n", u->name, verb, arg ? arg : "", epoch_ms()), fflush(log_file);
}

static void *control(void *path) {
    int fd = open(path, O_RDWR); /* also a writer, so the FIFO never reads end-of-file */
    FILE *f = fdopen(fd, "r");
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
        char *words[3] = {NULL, NULL, NULL}, *save = NULL;
        int n = 0;
        for (char *w = strtok_r(line, " \t\r\n", &save); w && n < 3; w = strtok_r(NULL, " \t\r\n", &save))
            words[n++] = w;
        if (!n) continue;
        int only = !strcmp(words[0], "usb") ? 1 : !strcmp(words[0], "link") ? 2 : 0;
        char *verb = only ? words[1] : words[0], *arg = only ? words[2] : words[1];
        if (!verb) continue;
        if (only != 2 && usb) order(&usb_ups, verb, arg);
        if (only != 1 && link_dev) order(&link_ups, verb, arg);
    }
    return NULL;
}

static void *ticker(void *unused) {
    (void)unused;
    for (;;) {
        uint8_t report[8];
        int len = 0;
        if (usb && ups_tick(&usb_ups, report, &len)) usb_input(usb, report, len);
        if (link_dev) ups_tick(&link_ups, NULL, NULL);
        usleep(10000);
    }
    return NULL;
}

int main(int argc, char **argv) {
    const char *usb_serial = NULL, *link_serial = NULL, *fifo = NULL, *log_path = NULL, *pty_link = NULL;
    int i = 1;
    for (; i + 1 < argc && strcmp(argv[i], "--"); i += 2) {
        if (!strcmp(argv[i], "--usb")) usb_serial = argv[i + 1];
        else if (!strcmp(argv[i], "--link")) link_serial = argv[i + 1];
        else if (!strcmp(argv[i], "--control")) fifo = argv[i + 1];
        else if (!strcmp(argv[i], "--log")) log_path = argv[i + 1];
        else if (!strcmp(argv[i], "--pty-link")) pty_link = argv[i + 1];
        else break;
    }
    if (i + 1 >= argc || strcmp(argv[i], "--") || !fifo || (!usb_serial && !link_serial)) {
        fprintf(stderr, "usage: %s [--usb SERIAL] [--link SERIAL [--pty-link PATH]] --control FIFO [--log FILE] -- command...\n",
                argv[0]);
        return 2;
    }
    char **command = argv + i + 1;
    if (log_path && !(log_file = fopen(log_path, "a"))) {
        perror(log_path);
        return 2;
    }
    unlink(fifo);
    if (mkfifo(fifo, 0600) != 0) {
        perror(fifo);
        return 2;
    }
    gchar **env = g_get_environ();
    UMockdevTestbed *bed = NULL;
    if (usb_serial) {
        ups_init(&usb_ups, "usb", usb_serial, log_file);
        ups_tick(&usb_ups, NULL, NULL);
        bed = umockdev_testbed_new();
        if (!(usb = usb_start(&usb_ups, bed))) return 2;
        g_strfreev(env);
        env = g_get_environ(); /* the testbed set UMOCKDEV_DIR */
        const gchar *preload = g_environ_getenv(env, "LD_PRELOAD");
        gchar *value = preload && *preload ? g_strconcat("libumockdev-preload.so.0:", preload, NULL)
                                           : g_strdup("libumockdev-preload.so.0");
        env = g_environ_setenv(env, "LD_PRELOAD", value, TRUE);
        g_free(value);
    }
    if (link_serial) {
        ups_init(&link_ups, "link", link_serial, log_file);
        ups_tick(&link_ups, NULL, NULL);
        if (!(link_dev = link_start(&link_ups, log_file))) {
            fprintf(stderr, "hid_ups_sim: no pseudo-terminal\n");
            return 2;
        }
        env = g_environ_setenv(env, "HID_SIM_PTY", link_slave(link_dev), TRUE);
        if (pty_link) {
            unlink(pty_link);
            if (symlink(link_slave(link_dev), pty_link) != 0) {
                perror(pty_link);
                return 2;
            }
        }
    }
    env = g_environ_setenv(env, "HID_SIM_CONTROL", fifo, TRUE);
    if (log_path) env = g_environ_setenv(env, "HID_SIM_LOG", log_path, TRUE);
    pthread_t t1, t2;
    pthread_create(&t1, NULL, control, (void *)fifo);
    pthread_create(&t2, NULL, ticker, NULL);

    int status = 0;
    GError *error = NULL;
    if (!g_spawn_sync(NULL, command, env, G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN, NULL, NULL, NULL,
                      NULL, &status, &error)) {
        fprintf(stderr, "hid_ups_sim: %s\n", error->message);
        return 2;
    }
    unlink(fifo);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    fprintf(stderr, "hid_ups_sim: the command ended by signal %d\n", WTERMSIG(status));
    return 1;
}
