/* An emulated HID power device behind usbdevfs, for tests of the USB module
 * through real libusb.
 *
 *   hid_ups_device <device.umockdev> -- <command> [args...]
 *
 * Builds a umockdev testbed from the recorded device (sysfs attributes and
 * its node under /dev/bus/usb), answers the usbdevfs ioctls of that node as
 * the device would, and runs the command inside the testbed; exits with the
 * command's status.
 *
 * The device: one HID interface (number 0) with an interrupt IN endpoint
 * 0x81. Its device and configuration descriptors are the recorded ones (the
 * same bytes libusb reads from sysfs). Reports:
 *   1  PresentStatus (input and feature): bit 0 ACPresent, 1 Charging,
 *      2 Discharging, 3 ShutdownImminent.
 *   2  RemainingCapacity (feature, percent).
 *   3  DelayBeforeShutdown (feature, writable, 16-bit signed seconds, -1 =
 *      none); a value >= 0 raises ShutdownImminent.
 *   4  iManufacturer, iProduct, iSerialNumber (feature, string indexes).
 * Every change of PresentStatus is sent as an input report on 0x81.
 * Requests the device does not know are answered with a stall. */
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <umockdev.h>

#define INPUT_QUEUE 8

static const guint8 report_descriptor[] = {
    0x05, 0x84, 0x09, 0x04, 0xA1, 0x01,             /* Power Device: UPS, application */
    0x09, 0x24, 0xA1, 0x02,                         /* PowerSummary */
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01,             /* one-bit flags */
    0x85, 0x01, 0x09, 0x02, 0xA1, 0x02,             /* report 1: PresentStatus */
    0x05, 0x85, 0x09, 0xD0, 0x09, 0x44, 0x09, 0x45, /* ACPresent, Charging, Discharging */
    0x05, 0x84, 0x09, 0x69, 0x95, 0x04, 0x81, 0x02, /* ShutdownImminent; input */
    0x95, 0x04, 0x81, 0x03,                         /* padding */
    0x05, 0x85, 0x09, 0xD0, 0x09, 0x44, 0x09, 0x45, /* the same as a feature */
    0x05, 0x84, 0x09, 0x69, 0x95, 0x04, 0xB1, 0x02,
    0x95, 0x04, 0xB1, 0x03,
    0xC0,
    0x85, 0x02, 0x05, 0x85, 0x09, 0x66,             /* report 2: RemainingCapacity */
    0x25, 0x64, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02,
    0x85, 0x04, 0x05, 0x84, 0x09, 0xFD, 0x09, 0xFE, /* report 4: string indexes */
    0x09, 0xFF, 0x26, 0xFF, 0x00, 0x95, 0x03, 0xB1, 0x03,
    0x85, 0x03, 0x09, 0x57, 0x16, 0xFF, 0xFF,       /* report 3: DelayBeforeShutdown */
    0x26, 0xFF, 0x7F, 0x66, 0x01, 0x10, 0x75, 0x10, /* seconds */
    0x95, 0x01, 0xB1, 0x02,
    0xC0,
    0xC0,
};

static const char *const strings[] = {NULL, "Kestun Test Power", "Emulated UPS", "T0000001"};

/* An URB between submission and reaping. */
typedef struct {
    UMockdevIoctlClient *client;
    UMockdevIoctlData *urb_data;    /* the client's struct usbdevfs_urb */
    UMockdevIoctlData *buffer_data; /* its buffer, NULL when empty */
} Urb;

typedef struct {
    guint8 descriptors[512]; /* device descriptor, then the configuration */
    gsize descriptors_len;
    const guint8 *hid_descriptor; /* inside descriptors */
    guint8 status;
    guint8 capacity;
    gint16 delay;
    guint8 input[INPUT_QUEUE][2];
    int inputs;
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

/* Hands queued input reports to waiting interrupt URBs. */
static void deliver_inputs(void) {
    while (dev.inputs > 0 && dev.waiting) {
        Urb *u = dev.waiting->data;
        dev.waiting = g_list_delete_link(dev.waiting, dev.waiting);
        int room = urb_of(u)->buffer_length;
        if (room < 2) /* babble: the report does not fit */
            urb_finish(u, -EOVERFLOW, dev.input[0], room, 0);
        else
            urb_finish(u, 0, dev.input[0], 2, 0);
        memmove(dev.input[0], dev.input[1], sizeof dev.input[0] * (INPUT_QUEUE - 1));
        dev.inputs--;
    }
}

static void set_status(guint8 status) {
    if (status == dev.status) return;
    dev.status = status;
    if (dev.inputs < INPUT_QUEUE) {
        dev.input[dev.inputs][0] = 1;
        dev.input[dev.inputs][1] = status;
        dev.inputs++;
    }
    deliver_inputs();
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
    } else if (type == 0x81 && request == 0x06 && index == 0) { /* GET_DESCRIPTOR, interface 0 */
        if (value == 0x2200) src = report_descriptor, len = sizeof report_descriptor;
        if (value == 0x2100) src = dev.hid_descriptor, len = dev.hid_descriptor[0];
    } else if (type == 0xA1 && request == 0x01 && index == 0) { /* HID GET_REPORT */
        guint8 kind = value >> 8, id = value & 0xFF;
        buf[0] = id;
        if (id == 1 && (kind == 1 || kind == 3)) buf[1] = dev.status, len = 2;
        if (id == 2 && kind == 3) buf[1] = dev.capacity, len = 2;
        if (id == 3 && kind == 3) buf[1] = (guint8)dev.delay, buf[2] = (guint8)((guint16)dev.delay >> 8), len = 3;
        if (id == 4 && kind == 3) buf[1] = 1, buf[2] = 2, buf[3] = 3, len = 4;
        src = buf;
    } else if (type == 0x21 && request == 0x09 && index == 0) { /* HID SET_REPORT */
        if (value == 0x0303 && out_len == 3 && out[0] == 3) {
            dev.delay = (gint16)(out[1] | out[2] << 8);
            set_status(dev.delay >= 0 ? dev.status | 0x08 : dev.status & ~0x08);
            len = 0;
        }
    } else if (type == 0x21 && request == 0x0A && index == 0) { /* HID SET_IDLE */
        len = 0;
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
            g_printerr("hid_ups_device: cannot read an URB buffer: %s\n", error ? error->message : "?");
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
        deliver_inputs();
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
            g_printerr("hid_ups_device: cannot read an ioctl argument: %s\n", error ? error->message : "?");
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
        g_printerr("hid_ups_device: ioctl 0x%lx not emulated\n", request);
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
    if (!*devnode || dev.descriptors_len < 18 + 9) return FALSE;
    for (gsize at = 18; at + 2 <= dev.descriptors_len && dev.descriptors[at] > 0; at += dev.descriptors[at])
        if (dev.descriptors[at + 1] == 0x21 && dev.descriptors[at] >= 9) dev.hid_descriptor = dev.descriptors + at;
    if (!dev.hid_descriptor) return FALSE;
    /* The recorded HID descriptor announces the report descriptor's length. */
    return (dev.hid_descriptor[7] | dev.hid_descriptor[8] << 8) == sizeof report_descriptor;
}

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s <device.umockdev> -- <command> [args...]\n", argv[0]);
        return 2;
    }
    char *devnode = NULL;
    if (!load_recording(argv[1], &devnode)) {
        fprintf(stderr, "hid_ups_device: %s is not a recording of this HID device\n", argv[1]);
        return 2;
    }
    dev.status = 0x03; /* on line, charging */
    dev.capacity = 100;
    dev.delay = -1;
    g_mutex_init(&dev.lock);

    GError *error = NULL;
    UMockdevTestbed *bed = umockdev_testbed_new();
    if (!umockdev_testbed_add_from_file(bed, argv[1], &error)) {
        fprintf(stderr, "hid_ups_device: %s\n", error->message);
        return 2;
    }
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), NULL);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(client_vanished), NULL);
    if (!umockdev_testbed_attach_ioctl(bed, devnode, handler, &error)) {
        fprintf(stderr, "hid_ups_device: %s\n", error->message);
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
    if (!g_spawn_sync(NULL, argv + 3, env, G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN, NULL, NULL, NULL,
                      NULL, &status, &error)) {
        fprintf(stderr, "hid_ups_device: %s\n", error->message);
        return 2;
    }
    g_strfreev(env);
    umockdev_testbed_detach_ioctl(bed, devnode, NULL);
    g_object_unref(handler);
    g_object_unref(bed);
    g_free(devnode);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    fprintf(stderr, "hid_ups_device: the command ended by signal %d\n", WTERMSIG(status));
    return 1;
}
