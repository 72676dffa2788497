/* The simulated UPS on an emulated USB bus: a umockdev testbed holds the
 * device's sysfs entry (built here from the model's descriptors) and its
 * node under /dev/bus/usb, and this file answers the usbdevfs ioctls of that
 * node: control transfers go to the model, the interrupt endpoint 0x81
 * carries input report 1 whenever the status flags change. */
#include "usb_peer.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

/* At most this many input reports wait for the host. usb_input drops any report that arrives while
   the queue is full. */
#define INPUT_QUEUE 16
/* The ioctl handler is attached to this path, so it must match the N: and DEVNAME lines of the
   record built in usb_start. */
#define DEVNODE "/dev/bus/usb/001/002"

/* One URB between submission and reaping. urb_data is the client's struct usbdevfs_urb and
   buffer_data is its buffer, which stays NULL when buffer_length is 0. */
typedef struct {
    UMockdevIoctlClient *client;
    UMockdevIoctlData *urb_data;
    UMockdevIoctlData *buffer_data;
} Urb;

/* lock guards every field. input is a FIFO with its oldest report at index 0. waiting holds
   interrupt URBs that have no data yet, and done holds finished URBs oldest first. claimer holds
   interface 0, and gone is set by usb_unplug. */
struct Usb {
    Ups *ups;
    GMutex lock;
    uint8_t input[INPUT_QUEUE][8];
    int input_len[INPUT_QUEUE];
    int inputs;
    GList *waiting, *done;
    UMockdevIoctlClient *claimer;
    int gone;
};

/* Drops the references submit took and frees the wrapper. The client's own memory is not touched. */
static void urb_free(Urb *u) {
    g_object_unref(u->urb_data);
    if (u->buffer_data) g_object_unref(u->buffer_data);
    g_free(u);
}

static struct usbdevfs_urb *urb_of(Urb *u) { return (struct usbdevfs_urb *)u->urb_data->data; }

/* Copies data into the client's buffer at offset and moves the URB to done, where REAPURBNDELAY
   finds it. Control replies use offset 8, past the setup packet. The caller must already have
   unlinked the URB from waiting. */
static void urb_finish(Usb *d, Urb *u, int status, const guint8 *data, int len, int offset) {
    struct usbdevfs_urb *urb = urb_of(u);
    if (len > 0) memcpy(u->buffer_data->data + offset, data, (gsize)len);
    urb->status = status;
    urb->actual_length = len;
    d->done = g_list_append(d->done, u);
}

/* Called with the lock held. Waiting URBs take the oldest report in submission order. Once gone,
   every waiting URB ends with -ESHUTDOWN even when no reports are queued. */
static void deliver(Usb *d) {
    while (d->waiting && (d->inputs > 0 || d->gone)) {
        Urb *u = d->waiting->data;
        d->waiting = g_list_delete_link(d->waiting, d->waiting);
        if (d->gone) {
            urb_finish(d, u, -ESHUTDOWN, NULL, 0, 0);
            continue;
        }
        int len = d->input_len[0], room = urb_of(u)->buffer_length;
        /* A 2-byte report in a 1-byte buffer ends with -EOVERFLOW and actual_length 1, and the
           report is still consumed. */
        urb_finish(d, u, room < len ? -EOVERFLOW : 0, d->input[0], room < len ? room : len, 0);
        /* Shifts the whole queue down by one. Slots at or beyond inputs hold stale bytes that are
           never read. */
        memmove(d->input[0], d->input[1], sizeof d->input[0] * (INPUT_QUEUE - 1));
        memmove(d->input_len, d->input_len + 1, sizeof d->input_len[0] * (INPUT_QUEUE - 1));
        d->inputs--;
    }
}

void usb_input(Usb *d, const uint8_t *report, int len) {
    g_mutex_lock(&d->lock);
    /* Reports longer than a queue slot are dropped. deliver still runs either way. */
    if (d->inputs < INPUT_QUEUE && len <= 8) {
        memcpy(d->input[d->inputs], report, (size_t)len);
        d->input_len[d->inputs++] = len;
    }
    deliver(d);
    g_mutex_unlock(&d->lock);
}

void usb_unplug(Usb *d, int gone) {
    g_mutex_lock(&d->lock);
    d->gone = gone;
    /* Queued reports are discarded on unplug, so after usb_unplug(d, 0) only reports queued later
       reach the host. */
    if (gone) d->inputs = 0;
    deliver(d);
    g_mutex_unlock(&d->lock);
}

/* Only interface 0 exists. The first client to claim it keeps it until it releases it or vanishes,
   and a repeated claim by that client succeeds. */
static gboolean claim(Usb *d, UMockdevIoctlClient *client, unsigned interface, int *err) {
    if (interface != 0) return *err = ENOENT, FALSE;
    if (d->claimer && d->claimer != client) return *err = EBUSY, FALSE;
    d->claimer = client;
    return TRUE;
}

/* On success *res is 0. Control URBs finish at once; interrupt URBs wait in waiting. Failures set
   *res to -1 and *err. */
static void submit(Usb *d, UMockdevIoctlClient *client, UMockdevIoctlData *data, long *res, int *err) {
    struct usbdevfs_urb *urb = (struct usbdevfs_urb *)data->data;
    if (d->gone) {
        *res = -1, *err = ENODEV;
        return;
    }
    Urb *u = g_new0(Urb, 1);
    u->client = client;
    u->urb_data = g_object_ref(data);
    if (urb->buffer_length > 0) {
        GError *error = NULL;
        /* The buffer lives in client memory at the pointer in urb->buffer, so it is resolved
           through the URB data. */
        u->buffer_data = umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(struct usbdevfs_urb, buffer),
                                                     (gsize)urb->buffer_length, &error);
        if (!u->buffer_data) {
            g_clear_error(&error);
            urb_free(u);
            *res = -1, *err = EFAULT;
            return;
        }
    }
    urb = urb_of(u);
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0 && urb->buffer_length >= 8) {
        guint8 *buffer = u->buffer_data->data;
        guint8 reply[2048];
        /* wLength is little-endian in setup bytes 6 and 7. It must fit after the 8-byte setup
           packet: a buffer_length of 26 allows at most 18. */
        int wanted = buffer[6] | buffer[7] << 8;
        if (wanted > urb->buffer_length - 8) {
            urb_free(u);
            *res = -1, *err = EINVAL;
            return;
        }
        /* Bit 7 of bmRequestType marks a device-to-host request. For host-to-device requests, the
           data stage follows the setup packet in the same buffer. */
        int in = buffer[0] & 0x80;
        int n = ups_control(d->ups, buffer, buffer + 8, in ? 0 : wanted, reply, sizeof reply);
        /* A stall from the model is reported as -EPIPE. */
        if (n < 0) urb_finish(d, u, -EPIPE, NULL, 0, 0);
        else if (in) urb_finish(d, u, 0, reply, n, 8);
        else {
            urb_finish(d, u, 0, NULL, 0, 0);
            /* urb_finish zeroed actual_length. urb still points into urb_data, so this sets the
               count of data-stage bytes ups_control accepted. */
            urb->actual_length = n;
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == 0x81) {
        /* Submitting on the interrupt endpoint claims interface 0 implicitly. A second client gets
           EBUSY. */
        if (!claim(d, client, 0, err)) {
            urb_free(u);
            *res = -1;
            return;
        }
        d->waiting = g_list_append(d->waiting, u);
        deliver(d);
    } else {
        urb_free(u);
        *res = -1, *err = ENOENT;
        return;
    }
    *res = 0;
}

/* The argument struct is resolved from client memory and handled under the lock. The result then
   goes back through umockdev_ioctl_client_complete. Returning TRUE marks every request as handled. */
static gboolean handle_ioctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer user) {
    (void)handler;
    Usb *d = user;
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    /* The size comes from the ioctl number. DISCARDURB encodes none, so data stays NULL there and
       its case reads arg directly. */
    gsize size = _IOC_SIZE(request);
    UMockdevIoctlData *data = NULL;
    GError *error = NULL;
    long res = 0;
    int err = 0;
    if (size > 0) {
        data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
    }
    g_mutex_lock(&d->lock);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        *(guint32 *)data->data = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                 USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        break;
    case USBDEVFS_CLAIMINTERFACE:
        /* After unplug, claims fail as on a removed device. */
        if (d->gone) res = -1, err = ENODEV;
        else if (!claim(d, client, *(unsigned *)data->data, &err)) res = -1;
        break;
    case USBDEVFS_DISCONNECT_CLAIM: /* no kernel driver is bound in the testbed */
        if (d->gone) res = -1, err = ENODEV;
        else if (!claim(d, client, ((struct usbdevfs_disconnect_claim *)data->data)->interface, &err)) res = -1;
        break;
    case USBDEVFS_RELEASEINTERFACE:
        /* Only the current holder can release, and only interface 0. */
        if (*(unsigned *)data->data != 0 || d->claimer != client) res = -1, err = EINVAL;
        else d->claimer = NULL;
        break;
    case USBDEVFS_GETDRIVER:
        res = -1, err = ENODATA;
        break;
    case USBDEVFS_IOCTL:
        /* Only the CONNECT request, which reattaches a kernel driver, is accepted, and it does
           nothing. Any other code gets ENOTTY. */
        if (((struct usbdevfs_ioctl *)data->data)->ioctl_code != USBDEVFS_CONNECT) res = -1, err = ENOTTY;
        break;
    case USBDEVFS_SUBMITURB:
        submit(d, client, data, &res, &err);
        break;
    case USBDEVFS_DISCARDURB: {
        /* The argument is the client's URB pointer itself, matched against the address each URB
           was resolved from. Only waiting URBs qualify, so finished or control URBs give EINVAL. */
        gulong address = *(gulong *)arg->data;
        res = -1, err = EINVAL;
        for (GList *l = d->waiting; l; l = l->next) {
            Urb *u = l->data;
            if (u->client == client && u->urb_data->client_addr == address) {
                d->waiting = g_list_delete_link(d->waiting, l);
                /* A discarded URB still has to be reaped, and it carries -ECONNRESET. */
                urb_finish(d, u, -ECONNRESET, NULL, 0, 0);
                res = 0, err = 0;
                break;
            }
        }
        break;
    }
    case USBDEVFS_REAPURBNDELAY: {
        /* Finds the oldest finished URB of this client only. With none left, the result is ENODEV
           after unplug and EAGAIN otherwise. */
        GList *l = d->done;
        while (l && ((Urb *)l->data)->client != client) l = l->next;
        if (!l) {
            res = -1, err = d->gone ? ENODEV : EAGAIN;
            break;
        }
        Urb *u = l->data;
        d->done = g_list_delete_link(d->done, l);
        /* Writes the client's URB pointer into its argument so the client learns which URB ended. */
        umockdev_ioctl_data_set_ptr(data, 0, u->urb_data);
        urb_free(u);
        break;
    }
    default:
        res = -1, err = ENOTTY;
    }
    g_mutex_unlock(&d->lock);
    if (data) g_object_unref(data);
    umockdev_ioctl_client_complete(client, res, err);
    return TRUE;
}

/* When a client closes the node, its claim and every URB it left in waiting or done are dropped
   without completion. */
static void client_vanished(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer user) {
    (void)handler;
    Usb *d = user;
    g_mutex_lock(&d->lock);
    if (d->claimer == client) d->claimer = NULL;
    /* The step moves from waiting to done and then to NULL, which ends the loop. */
    for (GList **list = &d->waiting; list; list = list == &d->waiting ? &d->done : NULL) {
        GList *l = *list;
        while (l) {
            /* next is saved first because deleting the link frees l. */
            GList *next = l->next;
            if (((Urb *)l->data)->client == client) {
                urb_free(l->data);
                *list = g_list_delete_link(*list, l);
            }
            l = next;
        }
    }
    g_mutex_unlock(&d->lock);
}

/* Fetches the device descriptor (18 bytes) and the configuration descriptor (34 bytes) from the
   model through GET_DESCRIPTOR. It then records them, hex-encoded, as the device's sysfs
   descriptors attribute. */
Usb *usb_start(Ups *ups, UMockdevTestbed *bed) {
    uint8_t desc[64], setup[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    int n = ups_control(ups, setup, NULL, 0, desc, 18);
    /* The high byte of wValue, 2, selects the configuration descriptor, and wLength asks for 34
       bytes. */
    setup[3] = 2, setup[6] = 34;
    n += ups_control(ups, setup, NULL, 0, desc + n, 34);
    GString *rec = g_string_new(NULL);
    g_string_append_printf(rec,
                           "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\n"
                           "E: BUSNUM=001\nE: DEVNAME=" DEVNODE "\nE: DEVNUM=002\nE: DEVTYPE=usb_device\n"
                           "E: DRIVER=usb\nE: PRODUCT=%x/%x/100\nE: SUBSYSTEM=usb\nE: TYPE=0/0/0\n"
                           "A: bConfigurationValue=1\nA: bDeviceClass=00\nA: bNumConfigurations=1\n"
                           "A: bNumInterfaces= 1\nA: busnum=1\nA: devnum=2\nA: idProduct=%04x\n"
                           "A: idVendor=%04x\nA: speed=12\nH: descriptors=",
                           ups->vendor, ups->product, ups->product, ups->vendor);
    /* Both descriptors are concatenated, two uppercase hex digits per byte. */
    for (int i = 0; i < n; i++) g_string_append_printf(rec, "%02X", desc[i]);
    g_string_append(rec, "\n");
    GError *error = NULL;
    if (!umockdev_testbed_add_from_string(bed, rec->str, &error)) {
        fprintf(stderr, "hid_ups_sim: %s\n", error->message);
        return NULL;
    }
    g_string_free(rec, TRUE);
    Usb *d = g_new0(Usb, 1);
    d->ups = ups;
    g_mutex_init(&d->lock);
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    /* The Usb is the user data of both handlers, and every handler takes its lock. */
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), d);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(client_vanished), d);
    if (!umockdev_testbed_attach_ioctl(bed, DEVNODE, handler, &error)) {
        fprintf(stderr, "hid_ups_sim: %s\n", error->message);
        return NULL;
    }
    return d;
}
