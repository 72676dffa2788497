/* An emulated UPS of the local UPS protocol behind usbdevfs, for tests of
 * the USB transport through real libusb.
 *
 *   ostra_ups_device <device.umockdev> <socket> -- <command> [args...]
 *
 * Builds a umockdev testbed from the recorded device (vendor 0x0592, one
 * vendor-class interface 0 with an interrupt IN endpoint 0x81), answers the
 * usbdevfs ioctls of its node as the device would, and runs the command
 * inside the testbed; exits with the command's status.
 *
 * The device carries frames, not protocol: each request frame the host
 * sends (control transfer: type 0x00, request 0x07 SET_DESCRIPTOR, value
 * 0x0304) goes to the protocol simulator listening on <socket>
 * (tests/peers/ostra/ostra_ups.py --socket: a 2-byte little-endian length
 * and the bytes, each way), and its answer is what the next interrupt reads
 * on 0x81 return. Requests the device does not know are answered with a
 * stall. */
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>
#include <umockdev.h>

#define ANSWER_MAX 1024

static const char *const strings[] = {NULL, "Kestun Test Power", "Emulated OSTRA UPS", "SIM0042"};

/* An URB between submission and reaping. */
typedef struct {
    UMockdevIoctlClient *client;
    UMockdevIoctlData *urb_data;    /* the client's struct usbdevfs_urb */
    UMockdevIoctlData *buffer_data; /* its buffer, NULL when empty */
} Urb;

typedef struct {
    guint8 descriptors[512]; /* device descriptor, then the configuration */
    gsize descriptors_len;
    guint8 answer[ANSWER_MAX];    /* the simulator's last answer, not read yet */
    int answer_len;
    int sim;                      /* socket to the protocol simulator */
    GList *waiting;               /* interrupt IN URBs without data yet */
    GList *done;                  /* completed URBs, oldest first */
    UMockdevIoctlClient *claimer; /* holder of interface 0 */
    GMutex lock;
} Device;

static Device dev;

static void urb_free(Urb *u) {
    g_object_unref(u->urb_data);
    if (u->buffer_data) g_object_unref(u->buffer_data);
    g_free(u);
}

static struct usbdevfs_urb *urb_of(Urb *u) { return (struct usbdevfs_urb *)u->urb_data->data; }

static void urb_finish(Urb *u, int status, const guint8 *data, int len, int offset) {
    struct usbdevfs_urb *urb = urb_of(u);
    if (len > 0) memcpy(u->buffer_data->data + offset, data, (gsize)len);
    urb->status = status;
    urb->actual_length = len;
    dev.done = g_list_append(dev.done, u);
}

/* Hands the pending answer to a waiting interrupt URB. */
static void deliver_answer(void) {
    if (dev.answer_len <= 0 || !dev.waiting) return;
    Urb *u = dev.waiting->data;
    dev.waiting = g_list_delete_link(dev.waiting, dev.waiting);
    int room = urb_of(u)->buffer_length;
    if (room < dev.answer_len) /* babble: the answer does not fit */
        urb_finish(u, -EOVERFLOW, dev.answer, room, 0);
    else
        urb_finish(u, 0, dev.answer, dev.answer_len, 0);
    dev.answer_len = 0;
}

static gboolean full_io(int fd, guint8 *buf, gsize len, gboolean out) {
    while (len > 0) {
        ssize_t n = out ? write(fd, buf, len) : read(fd, buf, len);
        if (n <= 0) return FALSE;
        buf += n, len -= (gsize)n;
    }
    return TRUE;
}

/* One frame to the simulator; its answer (perhaps none) waits for 0x81. */
static gboolean exchange(const guint8 *frame, int len) {
    guint8 head[2] = {(guint8)len, (guint8)(len >> 8)};
    if (!full_io(dev.sim, head, 2, TRUE) || !full_io(dev.sim, (guint8 *)frame, (gsize)len, TRUE)) return FALSE;
    if (!full_io(dev.sim, head, 2, FALSE)) return FALSE;
    int n = head[0] | head[1] << 8;
    if (n > ANSWER_MAX || !full_io(dev.sim, dev.answer, (gsize)n, FALSE)) return FALSE;
    dev.answer_len = n;
    deliver_answer();
    return TRUE;
}

/* A control request: fills reply (up to wLength) and returns its length, or
 * -1 for a stall. */
static int control(const guint8 *setup, const guint8 *out, int out_len, guint8 *reply) {
    guint8 type = setup[0], request = setup[1];
    guint16 value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8;
    const guint8 *src = NULL;
    guint8 buf[256];
    int len = -1;

    if (type == 0x80 && request == 0x06) { /* GET_DESCRIPTOR, device */
        switch (value >> 8) {
        case 1: src = dev.descriptors, len = dev.descriptors[0]; break;
        case 2:
            if ((value & 0xFF) == 0) {
                src = dev.descriptors + 18;
                len = src[2] | src[3] << 8;
            }
            break;
        case 3:
            if ((value & 0xFF) == 0) {
                buf[0] = 4, buf[1] = 3, buf[2] = 0x09, buf[3] = 0x04; /* English (US) */
                src = buf, len = 4;
            } else if ((value & 0xFF) < G_N_ELEMENTS(strings) && index == 0x0409) {
                const char *s = strings[value & 0xFF];
                len = 2 + 2 * (int)strlen(s);
                buf[0] = (guint8)len, buf[1] = 3;
                for (int i = 0; s[i]; i++) buf[2 + 2 * i] = (guint8)s[i], buf[3 + 2 * i] = 0; /* UTF-16LE */
                src = buf;
            }
            break;
        }
    } else if (type == 0x80 && request == 0x00) { /* GET_STATUS: bus powered, no remote wake-up */
        buf[0] = buf[1] = 0;
        src = buf, len = 2;
    } else if (type == 0x00 && request == 0x09 && value == 1) { /* SET_CONFIGURATION 1 */
        len = 0;
    } else if (type == 0x00 && request == 0x07 && value == 0x0304 && index == 0) { /* a request frame */
        len = exchange(out, out_len) ? 0 : -1;
    }
    if (len < 0) return -1;
    int wanted = setup[6] | setup[7] << 8;
    if (type & 0x80) {
        if (len > wanted) len = wanted;
        memcpy(reply, src, (gsize)len);
        return len;
    }
    return out_len;
}

static gboolean claim(UMockdevIoctlClient *client, unsigned interface, int *err) {
    if (interface != 0) {
        *err = ENOENT;
        return FALSE;
    }
    if (dev.claimer && dev.claimer != client) {
        *err = EBUSY;
        return FALSE;
    }
    dev.claimer = client;
    return TRUE;
}

static void submit(UMockdevIoctlClient *client, UMockdevIoctlData *data, long *res, int *err) {
    struct usbdevfs_urb *urb = (struct usbdevfs_urb *)data->data;
    Urb *u = g_new0(Urb, 1);
    u->client = client;
    u->urb_data = g_object_ref(data);
    if (urb->buffer_length > 0) {
        GError *error = NULL;
        u->buffer_data = umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(struct usbdevfs_urb, buffer),
                                                     (gsize)urb->buffer_length, &error);
        if (!u->buffer_data) {
            g_printerr("ostra_ups_device: cannot read an URB buffer: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            urb_free(u);
            *res = -1, *err = EFAULT;
            return;
        }
    }
    urb = urb_of(u);
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0 && urb->buffer_length >= 8) {
        guint8 *buffer = u->buffer_data->data;
        guint8 reply[512];
        int wanted = buffer[6] | buffer[7] << 8;
        if (wanted > urb->buffer_length - 8) {
            urb_free(u);
            *res = -1, *err = EINVAL;
            return;
        }
        int n = control(buffer, buffer + 8, (buffer[0] & 0x80) ? 0 : wanted, reply);
        if (n < 0)
            urb_finish(u, -EPIPE, NULL, 0, 0);
        else if (buffer[0] & 0x80)
            urb_finish(u, 0, reply, n, 8);
        else {
            urb_finish(u, 0, NULL, 0, 0);
            urb->actual_length = n; /* the data stage, as usbfs counts it */
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == 0x81) {
        if (!claim(client, 0, err)) { /* usbfs claims on first use */
            urb_free(u);
            *res = -1;
            return;
        }
        dev.waiting = g_list_append(dev.waiting, u);
        deliver_answer();
    } else {
        urb_free(u);
        *res = -1, *err = ENOENT; /* no such endpoint */
        return;
    }
    *res = 0;
}

static gboolean handle_ioctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer user) {
    (void)handler, (void)user;
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    gsize size = _IOC_SIZE(request);
    UMockdevIoctlData *data = NULL;
    GError *error = NULL;
    long res = 0;
    int err = 0;

    if (size > 0) {
        data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        if (!data) {
            g_printerr("ostra_ups_device: cannot read an ioctl argument: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
    }
    g_mutex_lock(&dev.lock);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        *(guint32 *)data->data = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                 USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        break;
    case USBDEVFS_CLAIMINTERFACE:
        if (!claim(client, *(unsigned *)data->data, &err)) res = -1;
        break;
    case USBDEVFS_DISCONNECT_CLAIM: /* no kernel driver is bound here */
        if (!claim(client, ((struct usbdevfs_disconnect_claim *)data->data)->interface, &err)) res = -1;
        break;
    case USBDEVFS_RELEASEINTERFACE:
        if (*(unsigned *)data->data != 0 || dev.claimer != client)
            res = -1, err = EINVAL;
        else
            dev.claimer = NULL;
        break;
    case USBDEVFS_GETDRIVER:
        res = -1, err = ENODATA;
        break;
    case USBDEVFS_IOCTL: /* reattaching a kernel driver: there is none to attach */
        if (((struct usbdevfs_ioctl *)data->data)->ioctl_code != USBDEVFS_CONNECT) res = -1, err = ENOTTY;
        break;
    case USBDEVFS_SUBMITURB:
        submit(client, data, &res, &err);
        break;
    case USBDEVFS_DISCARDURB: {
        gulong address = *(gulong *)arg->data;
        res = -1, err = EINVAL;
        for (GList *l = dev.waiting; l; l = l->next) {
            Urb *u = l->data;
            if (u->client == client && u->urb_data->client_addr == address) {
                dev.waiting = g_list_delete_link(dev.waiting, l);
                urb_finish(u, -ECONNRESET, NULL, 0, 0);
                res = 0, err = 0;
                break;
            }
        }
        break;
    }
    case USBDEVFS_REAPURBNDELAY: {
        GList *l = dev.done;
        while (l && ((Urb *)l->data)->client != client) l = l->next;
        if (!l) {
            res = -1, err = EAGAIN;
            break;
        }
        Urb *u = l->data;
        dev.done = g_list_delete_link(dev.done, l);
        umockdev_ioctl_data_set_ptr(data, 0, u->urb_data); /* the client learns which URB ended */
        urb_free(u);
        break;
    }
    default:
        g_printerr("ostra_ups_device: ioctl 0x%lx not emulated\n", request);
        res = -1, err = ENOTTY;
    }
    g_mutex_unlock(&dev.lock);
    if (data) g_object_unref(data);
    umockdev_ioctl_client_complete(client, res, err);
    return TRUE;
}

/* Closing the node ends the client's claims and URBs, as usbfs does. */
static void client_vanished(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer user) {
    (void)handler, (void)user;
    g_mutex_lock(&dev.lock);
    if (dev.claimer == client) dev.claimer = NULL;
    for (GList **list = &dev.waiting; list; list = list == &dev.waiting ? &dev.done : NULL) {
        GList *l = *list;
        while (l) {
            GList *next = l->next;
            if (((Urb *)l->data)->client == client) {
                urb_free(l->data);
                *list = g_list_delete_link(*list, l);
            }
            l = next;
        }
    }
    g_mutex_unlock(&dev.lock);
}

/* Reads the device node and the descriptors from the recording. */
static gboolean load_recording(const char *path, char **devnode) {
    gchar *text = NULL;
    if (!g_file_get_contents(path, &text, NULL, NULL)) return FALSE;
    gchar **lines = g_strsplit(text, "\n", -1);
    g_free(text);
    for (int i = 0; lines[i]; i++) {
        if (g_str_has_prefix(lines[i], "N: ") && !*devnode) *devnode = g_strconcat("/dev/", lines[i] + 3, NULL);
        if (g_str_has_prefix(lines[i], "H: descriptors=")) {
            const char *hex = lines[i] + strlen("H: descriptors=");
            for (dev.descriptors_len = 0; hex[0] && hex[1] && dev.descriptors_len < sizeof dev.descriptors; hex += 2)
                dev.descriptors[dev.descriptors_len++] = (guint8)(g_ascii_xdigit_value(hex[0]) << 4 |
                                                                  g_ascii_xdigit_value(hex[1]));
        }
    }
    g_strfreev(lines);
    return *devnode && dev.descriptors_len >= 18 + 9;
}

int main(int argc, char **argv) {
    if (argc < 5 || strcmp(argv[3], "--") != 0) {
        fprintf(stderr, "usage: %s <device.umockdev> <socket> -- <command> [args...]\n", argv[0]);
        return 2;
    }
    char *devnode = NULL;
    if (!load_recording(argv[1], &devnode)) {
        fprintf(stderr, "ostra_ups_device: %s is not a recording of a USB device\n", argv[1]);
        return 2;
    }
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    g_strlcpy(addr.sun_path, argv[2], sizeof addr.sun_path);
    dev.sim = socket(AF_UNIX, SOCK_STREAM, 0);
    if (dev.sim < 0 || connect(dev.sim, (struct sockaddr *)&addr, sizeof addr) != 0) {
        fprintf(stderr, "ostra_ups_device: no simulator on %s\n", argv[2]);
        return 2;
    }
    g_mutex_init(&dev.lock);

    GError *error = NULL;
    UMockdevTestbed *bed = umockdev_testbed_new();
    if (!umockdev_testbed_add_from_file(bed, argv[1], &error)) {
        fprintf(stderr, "ostra_ups_device: %s\n", error->message);
        return 2;
    }
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), NULL);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(client_vanished), NULL);
    if (!umockdev_testbed_attach_ioctl(bed, devnode, handler, &error)) {
        fprintf(stderr, "ostra_ups_device: %s\n", error->message);
        return 2;
    }

    /* The testbed set UMOCKDEV_DIR; the command also needs the preload. */
    gchar **env = g_get_environ();
    const gchar *preload = g_environ_getenv(env, "LD_PRELOAD");
    gchar *value = preload && *preload ? g_strconcat("libumockdev-preload.so.0:", preload, NULL)
                                       : g_strdup("libumockdev-preload.so.0");
    env = g_environ_setenv(env, "LD_PRELOAD", value, TRUE);
    g_free(value);
    int status = 0;
    if (!g_spawn_sync(NULL, argv + 4, env, G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN, NULL, NULL, NULL,
                      NULL, &status, &error)) {
        fprintf(stderr, "ostra_ups_device: %s\n", error->message);
        return 2;
    }
    g_strfreev(env);
    umockdev_testbed_detach_ioctl(bed, devnode, NULL);
    g_object_unref(handler);
    g_object_unref(bed);
    g_free(devnode);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    fprintf(stderr, "ostra_ups_device: the command ended by signal %d\n", WTERMSIG(status));
    return 1;
}
