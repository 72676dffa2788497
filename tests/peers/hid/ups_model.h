/* A UPS as a HID power device: its report descriptor, built from a table of
 * usage paths, and its reports, computed from a small model of mains,
 * battery, output, outlets and countdowns. Transports (the serial HID link,
 * emulated USB) call ups_control() with USB control requests. */
#ifndef HID_UPS_MODEL_H
#define HID_UPS_MODEL_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#define UPS_OUTLETS 4 /* index 1 is the whole UPS, 2 and 3 switchable */
#define UPS_MAX_FIELDS 96

typedef struct {
    const char *path;
    int report;        /* report ID */
    int bits;
    int min, max;      /* logical range */
    uint32_t unit;
    int unit_exponent; /* the unit-exponent item as sent */
    int flags;
    int offset;        /* bit offset after the ID byte, filled in when the descriptor is built */
} UpsField;

enum { F_WRITABLE = 1, F_VOLATILE = 2, F_INPUT = 4 };

typedef struct {
    const char *name; /* for the log and the control lines: "usb", "link" */
    pthread_mutex_t lock;
    /* identity */
    const char *strings[6]; /* 1 manufacturer, 2 product, 3 serial number, 4 model */
    uint16_t vendor, product;
    /* the device as it is now */
    int mains;
    double capacity;   /* percent */
    int load;          /* percent */
    int capacity_limit;
    int output_on;
    int startup_pending; /* a start-up countdown ended while the mains were absent */
    double shutdown_at[UPS_OUTLETS], startup_at[UPS_OUTLETS]; /* deadlines in s, 0 = none */
    int outlet_on[UPS_OUTLETS];
    int outlet_startup_pending[UPS_OUTLETS];
    int startup_timer[UPS_OUTLETS];
    double last_tick;
    uint8_t last_status[4]; /* input report 1 as last sent */
    int status_changed;
    /* descriptor */
    UpsField fields[UPS_MAX_FIELDS];
    int nfields;
    uint8_t descriptor[2048];
    int descriptor_len;
    FILE *log;
} Ups;

void ups_init(Ups *u, const char *name, const char *serial, FILE *log);
/* A USB control request (setup packet, data for host-to-device requests).
 * Fills reply and returns its length, or -1 for a stall. Takes the lock. */
int ups_control(Ups *u, const uint8_t setup[8], const uint8_t *out, int out_len, uint8_t *reply, int room);
/* Advances the clock; returns 1 (and the input report 1 in report[], its
 * length in *len) when the status flags changed since the last call. */
int ups_tick(Ups *u, uint8_t *report, int *len);
/* One control line ("mains 0", "load 50", ...); 0 when not understood. */
int ups_command(Ups *u, const char *verb, const char *arg);
double ups_now(void);

#endif
