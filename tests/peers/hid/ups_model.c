/* The simulated UPS: descriptor from the usage path table below, reports
 * computed from the model at each request, writes that start countdowns.
 *
 * Behaviour: on mains the battery charges (1 %/s) and the output is on; on
 * battery it drains (0.5 %/s at any load) and an empty battery drops the
 * output until the mains return. DelayBeforeShutdown n >= 0 switches the
 * output (or one outlet) off n seconds later, -1 cancels; DelayBeforeStartup
 * n switches it on n seconds later, or when the mains return if they are
 * absent then. Outlets 2 and 3 switch on and off by themselves; the whole
 * output being off powers none of them. */
#include "ups_model.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Usage pages: the HID power device and battery system pages and a vendor page; usage_item writes
   a Usage Page item only when the page changes. */
enum { P_PD = 0x84, P_BAT = 0x85, P_VND = 0xFFFF };
#define U_S 0x1001
#define U_V 0xF0D121
#define U_VA 0xD121
#define U_HZ 0xF001
#define V F_VOLATILE
/* SET_REPORT changes only F_WRITABLE fields; build_descriptor marks the other fields Constant and
   marks F_VOLATILE fields Volatile in their Feature item. */
#define W (F_WRITABLE | F_VOLATILE)

/* The device's objects, in descriptor order. */
static const UpsField kFields[] = {
    {"UPS.PowerSummary.PresentStatus.ACPresent", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.Charging", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.Discharging", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.ShutdownImminent", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.Good", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.InternalFailure", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.Overload", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.PresentStatus.NeedReplacement", 1, 1, 0, 1, 0, 0, V | F_INPUT, 0},
    {"UPS.PowerSummary.RemainingCapacity", 2, 8, 0, 100, 0, 0, V, 0},
    {"UPS.PowerSummary.RunTimeToEmpty", 2, 16, 0, 32767, U_S, 0, V, 0},
    {"UPS.PowerSummary.PercentLoad", 2, 8, 0, 200, 0, 0, V, 0},
    {"UPS.PowerSummary.DelayBeforeShutdown", 3, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.PowerSummary.DelayBeforeStartup", 3, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.PowerSummary.iManufacturer", 4, 8, 0, 255, 0, 0, 0, 0},
    {"UPS.PowerSummary.iProduct", 4, 8, 0, 255, 0, 0, 0, 0},
    {"UPS.PowerSummary.iSerialNumber", 4, 8, 0, 255, 0, 0, 0, 0},
    {"UPS.PowerSummary.iModel", 4, 8, 0, 255, 0, 0, 0, 0},
    {"UPS.PowerSummary.RemainingCapacityLimit", 5, 8, 0, 100, 0, 0, W, 0},
    {"UPS.Flow[4].ConfigApparentPower", 5, 16, 0, 32767, U_VA, 9, 0, 0}, /* hundreds of VA */
    {"UPS.PowerConverter.Input[1].Voltage", 6, 16, 0, 500, U_V, 7, V, 0},
    {"UPS.PowerConverter.Input[1].Frequency", 6, 16, 0, 1000, U_HZ, 0x0F, V, 0}, /* tenths of Hz */
    {"UPS.PowerConverter.Output.Voltage", 6, 16, 0, 500, U_V, 7, V, 0},
    {"UPS.OutletSystem.Outlet[1].PresentStatus.SwitchOnOff", 7, 1, 0, 1, 0, 0, V, 0},
    {"UPS.OutletSystem.Outlet[1].PresentStatus.Switchable", 7, 1, 0, 1, 0, 0, 0, 0},
    {"UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff", 8, 1, 0, 1, 0, 0, V, 0},
    {"UPS.OutletSystem.Outlet[2].PresentStatus.Switchable", 8, 1, 0, 1, 0, 0, 0, 0},
    {"UPS.OutletSystem.Outlet[2].DelayBeforeShutdown", 8, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.OutletSystem.Outlet[2].DelayBeforeStartup", 8, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.OutletSystem.Outlet[2].StartupTimer", 8, 16, 0, 32767, U_S, 0, W, 0},
    {"UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff", 9, 1, 0, 1, 0, 0, V, 0},
    {"UPS.OutletSystem.Outlet[3].PresentStatus.Switchable", 9, 1, 0, 1, 0, 0, 0, 0},
    {"UPS.OutletSystem.Outlet[3].DelayBeforeShutdown", 9, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.OutletSystem.Outlet[3].DelayBeforeStartup", 9, 16, -1, 32767, U_S, 0, W, 0},
    {"UPS.OutletSystem.Outlet[3].StartupTimer", 9, 16, 0, 32767, U_S, 0, W, 0},
};

/* Usage names of the class (and the vendor page) that the table uses. */
static const struct { const char *name; int page, usage; } kUsages[] = {
    {"UPS", P_PD, 0x04}, {"PowerSummary", P_PD, 0x24}, {"PresentStatus", P_PD, 0x02},
    {"ACPresent", P_BAT, 0xD0}, {"Charging", P_BAT, 0x44}, {"Discharging", P_BAT, 0x45},
    {"BelowRemainingCapacityLimit", P_BAT, 0x42}, {"ShutdownImminent", P_PD, 0x69}, {"Good", P_PD, 0x61},
    {"InternalFailure", P_PD, 0x62}, {"Overload", P_PD, 0x65}, {"NeedReplacement", P_BAT, 0x4B},
    {"RemainingCapacity", P_BAT, 0x66}, {"RunTimeToEmpty", P_BAT, 0x68}, {"PercentLoad", P_PD, 0x35},
    {"DelayBeforeShutdown", P_PD, 0x57}, {"DelayBeforeStartup", P_PD, 0x56}, {"iManufacturer", P_PD, 0xFD},
    {"iProduct", P_PD, 0xFE}, {"iSerialNumber", P_PD, 0xFF}, {"iModel", P_VND, 0xF0},
    {"RemainingCapacityLimit", P_BAT, 0x29}, {"Flow", P_PD, 0x1E}, {"ConfigApparentPower", P_PD, 0x43},
    {"PowerConverter", P_PD, 0x16}, {"Input", P_PD, 0x1A}, {"Output", P_PD, 0x1C}, {"Voltage", P_PD, 0x30},
    {"Frequency", P_PD, 0x32}, {"OutletSystem", P_PD, 0x18}, {"Outlet", P_PD, 0x20},
    {"SwitchOnOff", P_PD, 0x6B}, {"Switchable", P_PD, 0x6C}, {"StartupTimer", P_VND, 0x5E},
};

/* Monotonic seconds: countdown deadlines and advance's elapsed time are measured on it, so
   wall-clock changes do not move them. */
double ups_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* ------------------------------------------------------------------------
 * The descriptor */

static int usage_of(const char *name, int len, int *page) {
    /* Matches exactly len characters, because the caller leaves out the "[n]": "Outlet[2]" with
       len 6 finds Outlet. */
    for (size_t i = 0; i < sizeof kUsages / sizeof kUsages[0]; i++)
        if ((int)strlen(kUsages[i].name) == len && !strncmp(kUsages[i].name, name, (size_t)len)) {
            *page = kUsages[i].page;
            return kUsages[i].usage;
        }
    /* A table path naming a usage absent from kUsages stops the process inside ups_init. */
    fprintf(stderr, "ups_model: no usage named %.*s\n", len, name);
    exit(2);
}

/* Appends a short item, using the smallest of 1, 2 or 4 data bytes that holds the value,
   little-endian after a prefix of tag | size code: put(u, 0x14, -1, 1) gives 0x15 0xFF, and put(u,
   0x04, 0xFFFF, 0) gives 0x06 0xFF 0xFF. */
static void put(Ups *u, int tag, long value, int is_signed) {
    int size;
    if (is_signed)
        size = value >= -128 && value <= 127 ? 1 : value >= -32768 && value <= 32767 ? 2 : 4;
    else
        size = value >= 0 && value <= 0xFF ? 1 : value >= 0 && value <= 0xFFFF ? 2 : 4;
    u->descriptor[u->descriptor_len++] = (uint8_t)(tag | (size == 4 ? 3 : size));
    for (int k = 0; k < size; k++) u->descriptor[u->descriptor_len++] = (uint8_t)((unsigned long)value >> (8 * k));
}

/* The global items last written; a field writes only those that differ, since globals carry over
   from item to item in a report descriptor. */
typedef struct { int page, report, bits, min, max, unit_exponent; long unit; } Globals;

static void usage_item(Ups *u, Globals *g, int page, int usage) {
    if (page != g->page) put(u, 0x04, page, 0), g->page = page;
    put(u, 0x08, usage, 0);
}

/* A path element: "Outlet[2]" -> name "Outlet", instance 2. */
static int element(const char *p, int *len, int *instance) {
    /* Takes the element up to the next dot: "Outlet[2].DelayBeforeShutdown" returns 9, with len 6
       and instance 2; "UPS" gives instance 0. */
    const char *end = strchr(p, '.');
    int n = end ? (int)(end - p) : (int)strlen(p);
    const char *bracket = memchr(p, '[', (size_t)n);
    *instance = bracket ? atoi(bracket + 1) : 0;
    *len = bracket ? (int)(bracket - p) : n;
    return n;
}

static void build_descriptor(Ups *u) {
    /* Names of the open collections by depth, compared with the bracket kept, so Outlet[1] and
       Outlet[2] are two separate collections. */
    char open[8][40];
    int depth = 0, bits[16] = {0};
    /* Start values that no field has, so the first field writes all of its globals. */
    Globals g = {-1, -1, -1, 1 << 30, 1 << 30, 1 << 30, -1};
    u->descriptor_len = 0;
    for (int f = 0; f < u->nfields; f++) {
        UpsField *fd = &u->fields[f];
        /* Collections: keep the common prefix, close the rest, open the new. */
        const char *p = fd->path;
        char parts[8][40];
        int nparts = 0;
        while (strchr(p, '.')) {
            int n = (int)(strchr(p, '.') - p);
            snprintf(parts[nparts++], sizeof parts[0], "%.*s", n, p);
            p += n + 1;
        }
        /* Going from Outlet[1].PresentStatus.Switchable to Outlet[2].PresentStatus.SwitchOnOff
           keeps 2 (UPS, OutletSystem), writes two End Collection items (0xC0), then opens
           Outlet[2] and PresentStatus. */
        int keep = 0;
        while (keep < depth && keep < nparts && !strcmp(open[keep], parts[keep])) keep++;
        while (depth > keep) u->descriptor[u->descriptor_len++] = 0xC0, depth--;
        for (; depth < nparts; depth++) {
            int len, instance, page;
            element(parts[depth], &len, &instance);
            int usage = usage_of(parts[depth], len, &page);
            usage_item(u, &g, page, usage);
            strcpy(open[depth], parts[depth]);
            /* Collection type: Application for the outermost element, the instance in the vendor
               range from 0x80 for an indexed element, and Physical otherwise. */
            put(u, 0xA0, depth == 0 ? 0x01 : instance ? 0x80 | instance : 0x00, 0);
        }
        if (fd->report != g.report) put(u, 0x84, fd->report, 0), g.report = fd->report;
        /* Report Count stays 1, one value per field; it is written again with each size change. */
        if (fd->bits != g.bits) put(u, 0x74, fd->bits, 0), put(u, 0x94, 1, 0), g.bits = fd->bits;
        /* Logical limits are signed, so the delays' minimum of -1 lets a host send -1 to cancel. */
        if (fd->min != g.min) put(u, 0x14, fd->min, 1), g.min = fd->min;
        if (fd->max != g.max) put(u, 0x24, fd->max, 1), g.max = fd->max;
        if ((long)fd->unit != g.unit) put(u, 0x64, (long)fd->unit, 0), g.unit = (long)fd->unit;
        if (fd->unit_exponent != g.unit_exponent) put(u, 0x54, fd->unit_exponent, 0), g.unit_exponent = fd->unit_exponent;
        int len, instance, page;
        element(p, &len, &instance);
        int usage = usage_of(p, len, &page);
        if (fd->bits >= 8 && bits[fd->report] % 8) { /* wide fields start on a byte: a filler before */
            /* In report 8, the two 1-bit outlet flags fill bits 0 and 1, so a 6-bit Constant
               filler comes before DelayBeforeShutdown, which gets offset 8; the size is then set
               back to the field's width. */
            int pad = 8 - bits[fd->report] % 8;
            put(u, 0x74, pad, 0), put(u, 0xB0, 0x03, 0);
            bits[fd->report] += pad;
            put(u, 0x74, fd->bits, 0);
        }
        /* Offsets are stored in the copy in u->fields and drive put_bits, get_bits and
           status_report; the nine 1-bit fields of report 1 take bits 0 to 8. */
        fd->offset = bits[fd->report];
        bits[fd->report] += fd->bits;
        usage_item(u, &g, page, usage);
        put(u, 0xB0, 0x02 | (fd->flags & F_WRITABLE ? 0 : 0x01) | (fd->flags & F_VOLATILE ? 0x80 : 0), 0);
        if (fd->flags & F_INPUT) {
            /* The usage is given again because local items end with each main item; every F_INPUT
               field is in report 1, so the Input report has the 9-bit layout that status_report
               builds. */
            usage_item(u, &g, page, usage);
            put(u, 0x80, 0x02, 0);
        }
    }
    while (depth > 0) u->descriptor[u->descriptor_len++] = 0xC0, depth--;
}

/* ------------------------------------------------------------------------
 * The model */

void ups_init(Ups *u, const char *name, const char *serial, FILE *log) {
    memset(u, 0, sizeof *u);
    u->name = name;
    pthread_mutex_init(&u->lock, NULL);
    /* Indexes 1 to 4 are the values that value_of gives the iManufacturer, iProduct, iSerialNumber
       and iModel fields; string_descriptor serves these strings. */
    u->strings[1] = "Kestun Test Power";
    u->strings[2] = "Sim HID UPS";
    u->strings[3] = serial;
    u->strings[4] = "1500 RT";
    u->vendor = 0x0463;
    u->product = 0xFFFF;
    u->mains = 1;
    u->capacity = 100;
    u->load = 30;
    u->capacity_limit = 20;
    u->output_on = 1;
    for (int o = 0; o < UPS_OUTLETS; o++) u->outlet_on[o] = 1, u->startup_timer[o] = 3;
    u->last_tick = ups_now();
    u->log = log;
    u->nfields = (int)(sizeof kFields / sizeof kFields[0]);
    /* The table is copied because build_descriptor writes each field's offset into it, before any
       report can be asked for. */
    memcpy(u->fields, kFields, sizeof kFields);
    build_descriptor(u);
}

static int low_battery(const Ups *u) { return !u->mains && u->capacity <= u->capacity_limit; }

/* An at above 0 is an armed deadline: the remaining seconds are rounded up (2.3 s gives 3), and
   the result is 0 once the deadline is due, until advance disarms it; the result is -1 when
   nothing is armed. */
static double countdown(double at, double now) { return at > 0 ? ceil(at - now > 0 ? at - now : 0) : -1; }

/* The outlet number of a path under "UPS.OutletSystem.Outlet[n]", 1 for the
 * power summary. */
static int outlet_of(const char *path) {
    /* "Outlet[" is 7 characters; the power summary and outlet 1 share index 1, which stands for
       the whole output in shutdown_at and startup_at. */
    const char *o = strstr(path, "Outlet[");
    return o ? atoi(o + 7) : 1;
}

static int ends(const char *path, const char *suffix) {
    size_t a = strlen(path), b = strlen(suffix);
    return a >= b && !strcmp(path + a - b, suffix);
}

/* Reads a field from the model by the end of its path at time now; GET_REPORT, the status report
   and the unsent part of a SET_REPORT all use it. */
static long value_of(const Ups *u, const UpsField *f, double now) {
    const char *p = f->path;
    int o = outlet_of(p);
    if (ends(p, ".ACPresent")) return u->mains;
    if (ends(p, ".Charging")) return u->mains && u->capacity < 100;
    if (ends(p, ".Discharging")) return !u->mains && u->output_on;
    if (ends(p, ".BelowRemainingCapacityLimit")) return low_battery(u);
    if (ends(p, ".ShutdownImminent")) return u->shutdown_at[1] > 0 || low_battery(u);
    if (ends(p, ".Good")) return u->output_on;
    if (ends(p, ".Overload")) return u->load > 100;
    if (ends(p, ".RemainingCapacity")) return (long)floor(u->capacity);
    if (ends(p, ".RunTimeToEmpty")) return (long)(u->capacity * 12);
    if (ends(p, ".PercentLoad")) return u->output_on ? u->load : 0;
    if (ends(p, ".DelayBeforeShutdown")) return (long)countdown(u->shutdown_at[o], now);
    if (ends(p, ".DelayBeforeStartup")) return (long)countdown(u->startup_at[o], now);
    if (ends(p, ".iManufacturer")) return 1;
    if (ends(p, ".iProduct")) return 2;
    if (ends(p, ".iSerialNumber")) return 3;
    if (ends(p, ".iModel")) return 4;
    if (ends(p, ".RemainingCapacityLimit")) return u->capacity_limit;
    if (ends(p, ".ConfigApparentPower")) return 15; /* 1500 VA with exponent 2 */
    if (ends(p, "Input[1].Voltage")) return u->mains ? 230 : 0;
    if (ends(p, "Input[1].Frequency")) return u->mains ? 500 : 0;
    if (ends(p, "Output.Voltage")) return u->output_on ? 230 : 0;
    if (ends(p, ".SwitchOnOff")) return u->output_on && u->outlet_on[o];
    if (ends(p, ".Switchable")) return o > 1;
    if (ends(p, ".StartupTimer")) return u->startup_timer[o];
    return 0; /* InternalFailure, NeedReplacement */
}

/* Logs the write, then changes the model: DelayBeforeShutdown or DelayBeforeStartup n >= 0 arms
   now + n (0 fires at the next advance), and a negative value disarms it. */
static void write_value(Ups *u, const UpsField *f, long v, double now) {
    int o = outlet_of(f->path);
    if (u->log) fprintf(u->log, "%s W %s %ld\n", u->name, f->path, v), fflush(u->log);
    if (ends(f->path, ".DelayBeforeShutdown")) u->shutdown_at[o] = v >= 0 ? now + v : 0;
    else if (ends(f->path, ".DelayBeforeStartup")) {
        u->startup_at[o] = v >= 0 ? now + v : 0;
        /* Cancelling a startup also drops one already pending, so the mains' return then restarts
           nothing; index 1 is the whole output. */
        if (v < 0) o == 1 ? (u->startup_pending = 0) : (u->outlet_startup_pending[o] = 0);
    } else if (ends(f->path, ".RemainingCapacityLimit")) u->capacity_limit = (int)v;
    else if (ends(f->path, ".StartupTimer")) u->startup_timer[o] = (int)v;
}

/* Builds report 1 as 3 bytes: the ID, then one bit per set field at its offset; its 9 fields fit
   in the two data bytes. */
static void status_report(const Ups *u, uint8_t *r, double now) {
    memset(r, 0, 3);
    r[0] = 1;
    for (int f = 0; f < u->nfields; f++)
        if (u->fields[f].report == 1 && value_of(u, &u->fields[f], now))
            r[1 + u->fields[f].offset / 8] |= (uint8_t)(1 << (u->fields[f].offset % 8));
}

/* Brings the model up to now: over dt seconds the battery charges 1 % per second on mains or
   drains 0.5 % per second while the output is on, then passed deadlines fire. */
static void advance(Ups *u, double now) {
    double dt = now - u->last_tick;
    u->last_tick = now;
    if (u->mains) {
        u->capacity = fmin(100, u->capacity + dt);
    } else if (u->output_on) {
        u->capacity = fmax(0, u->capacity - dt / 2);
        /* An empty battery switches the output off and leaves a startup pending, so the mains'
           return switches the output back on. */
        if (u->capacity <= 0) u->output_on = 0, u->startup_pending = 1;
    }
    /* A shutdown fires before a startup of the same index. With DelayBeforeStartup 2 and
       DelayBeforeShutdown 5 on mains, the startup is pending from 2 s but waits while the shutdown
       is armed; at 5 s the output goes off and comes back on in the same call. */
    for (int o = 1; o <= 3; o++) {
        if (u->shutdown_at[o] > 0 && now >= u->shutdown_at[o]) {
            u->shutdown_at[o] = 0;
            if (o == 1) u->output_on = 0;
            else u->outlet_on[o] = 0;
        }
        if (u->startup_at[o] > 0 && now >= u->startup_at[o]) {
            u->startup_at[o] = 0;
            if (o == 1) u->startup_pending = 1;
            else u->outlet_startup_pending[o] = 1;
        }
        if (!u->mains) continue;
        if (o == 1 && u->startup_pending && u->shutdown_at[1] == 0) u->output_on = 1, u->startup_pending = 0;
        if (o > 1 && u->outlet_startup_pending[o] && u->shutdown_at[o] == 0)
            u->outlet_on[o] = 1, u->outlet_startup_pending[o] = 0;
    }
}

/* The simulator's ticker calls this about every 10 ms; last_status starts zeroed, so hid_ups_sim
   calls it once with no report after ups_init to take in the initial status. */
int ups_tick(Ups *u, uint8_t *report, int *len) {
    pthread_mutex_lock(&u->lock);
    double now = ups_now();
    advance(u, now);
    uint8_t r[3];
    status_report(u, r, now);
    int changed = memcmp(r, u->last_status, 3) != 0;
    memcpy(u->last_status, r, 3);
    pthread_mutex_unlock(&u->lock);
    if (changed && report) memcpy(report, r, 3), *len = 3;
    return changed;
}

/* The last field of the ID in table order ends the report, since offsets grow in that order:
   report 8 ends at bit 56 (7 bytes), report 1 at bit 9 (2 bytes), and an unknown ID gives 0. */
static int report_bytes(const Ups *u, int id) {
    int bits = 0;
    for (int f = 0; f < u->nfields; f++)
        if (u->fields[f].report == id) bits = u->fields[f].offset + u->fields[f].bits;
    return (bits + 7) / 8;
}

/* ORs the low bits of v, least significant first, into data, which the caller has cleared: -1 in
   16 bits sets all 16. */
static void put_bits(uint8_t *data, int offset, int bits, long v) {
    unsigned long raw = (unsigned long)v;
    for (int b = 0; b < bits; b++)
        if (raw >> b & 1) data[(offset + b) / 8] |= (uint8_t)(1 << ((offset + b) % 8));
}

static long get_bits(const uint8_t *data, int offset, int bits, int is_signed) {
    unsigned long raw = 0;
    for (int b = 0; b < bits; b++)
        if (data[(offset + b) / 8] >> ((offset + b) % 8) & 1) raw |= 1ul << b;
    /* Sign extension for signed fields: 16 bits of 0xFFFF give 65535 - 65536 = -1. */
    if (is_signed && bits < 64 && raw >> (bits - 1) & 1) return (long)raw - (1l << bits);
    return (long)raw;
}

static int string_descriptor(const Ups *u, int index, int lang, uint8_t *buf) {
    if (index == 0) {
        buf[0] = 4, buf[1] = 3, buf[2] = 0x09, buf[3] = 0x04;
        return 4;
    }
    if (index >= 6 || !u->strings[index] || lang != 0x0409) return -1;
    const char *s = u->strings[index];
    int len = 2 + 2 * (int)strlen(s);
    buf[0] = (uint8_t)len, buf[1] = 3;
    for (int i = 0; s[i]; i++) buf[2 + 2 * i] = (uint8_t)s[i], buf[3 + 2 * i] = 0;
    return len;
}

/* Returns the device descriptor, with vendor and product little-endian at bytes 8 to 11; for any
   other type it returns the 34-byte configuration block instead, whose HID descriptor carries the
   report descriptor's length. */
static int device_descriptors(const Ups *u, int type, uint8_t *buf) {
    static const uint8_t device[18] = {18, 1, 0x10, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 1, 2, 3, 1};
    memcpy(buf, device, 18);
    buf[8] = (uint8_t)u->vendor, buf[9] = (uint8_t)(u->vendor >> 8);
    buf[10] = (uint8_t)u->product, buf[11] = (uint8_t)(u->product >> 8);
    if (type == 1) return 18;
    const uint8_t config[34] = {9, 2, 34, 0, 1, 1, 0, 0x80, 0x32,
                                9, 4, 0, 0, 1, 3, 0, 0, 0,
                                9, 0x21, 0x10, 1, 0, 1, 0x22, (uint8_t)u->descriptor_len,
                                (uint8_t)(u->descriptor_len >> 8),
                                7, 5, 0x81, 3, 8, 0, 10};
    memcpy(buf, config, 34);
    return 34;
}

int ups_control(Ups *u, const uint8_t setup[8], const uint8_t *out, int out_len, uint8_t *reply, int room) {
    uint8_t type = setup[0], request = setup[1];
    int value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8, wanted = setup[6] | setup[7] << 8;
    uint8_t buf[2048];
    /* A len of -1 means the request is not served; link_peer's exchange then sends nothing back. */
    int len = -1;
    pthread_mutex_lock(&u->lock);
    double now = ups_now();
    advance(u, now);
    if (type == 0x80 && request == 0x06) { /* GET_DESCRIPTOR, device */
        if (value == 0x0100 || value == 0x0200) len = device_descriptors(u, value >> 8, buf);
        else if (value >> 8 == 3) len = string_descriptor(u, value & 0xFF, index, buf);
    } else if (type == 0x80 && request == 0x00) { /* GET_STATUS */
        buf[0] = buf[1] = 0, len = 2;
    } else if (type == 0x00 && request == 0x09 && value == 1) { /* SET_CONFIGURATION 1 */
        len = 0;
    } else if (type == 0x81 && request == 0x06 && index == 0) { /* class descriptors of interface 0 */
        if (value == 0x2200) memcpy(buf, u->descriptor, (size_t)u->descriptor_len), len = u->descriptor_len;
        /* The HID descriptor alone: the 9 bytes after the configuration's 9 and the interface's 9. */
        if (value == 0x2100) len = device_descriptors(u, 2, buf), memmove(buf, buf + 18, 9), len = 9;
    } else if (type == 0xA1 && request == 0x01 && index == 0) { /* GET_REPORT */
        /* The value's high byte is the report type (1 Input, 3 Feature) and its low byte the ID;
           only report 1 is served as Input, and only Feature reads are logged. */
        int kind = value >> 8, id = value & 0xFF, n = report_bytes(u, id);
        if (n > 0 && (kind == 3 || (kind == 1 && id == 1))) {
            memset(buf, 0, (size_t)n + 1);
            buf[0] = (uint8_t)id;
            for (int f = 0; f < u->nfields; f++)
                if (u->fields[f].report == id)
                    put_bits(buf + 1, u->fields[f].offset, u->fields[f].bits, value_of(u, &u->fields[f], now));
            len = n + 1;
            if (u->log && kind == 3) fprintf(u->log, "%s G %d\n", u->name, id), fflush(u->log);
        }
    } else if (type == 0x21 && request == 0x09 && (value >> 8) == 3 && out_len >= 2) { /* SET_REPORT */
        int id = value & 0xFF, n = report_bytes(u, id);
        /* index: where the sent bytes (after the ID byte) go in the report. */
        if (out[0] == id && n > 0 && index + out_len - 1 <= n) {
            /* Starts from the current values, so the bytes not sent keep them, then lays the sent
               bytes over them at index. For report 3 with index 2 and out {3, 10, 0}, only bits
               16-31 were sent, so only DelayBeforeStartup is written, as 10. */
            uint8_t data[64] = {0};
            for (int f = 0; f < u->nfields; f++)
                if (u->fields[f].report == id)
                    put_bits(data, u->fields[f].offset, u->fields[f].bits, value_of(u, &u->fields[f], now));
            memcpy(data + index, out + 1, (size_t)out_len - 1);
            int from = index * 8, to = (index + out_len - 1) * 8, written = 0;
            for (int f = 0; f < u->nfields; f++) {
                UpsField *fd = &u->fields[f];
                if (fd->report != id || !(fd->flags & F_WRITABLE)) continue;
                if (fd->offset < from || fd->offset + fd->bits > to) continue; /* only fields sent whole */
                /* A field with a negative minimum is read as signed, so 0xFFFF cancels a delay as
                   -1. */
                write_value(u, fd, get_bits(data, fd->offset, fd->bits, fd->min < 0), now);
                written++;
            }
            /* If no field was written, len stays -1 and the request is not served; otherwise the
               count of bytes received is returned. */
            if (written) len = out_len;
        }
    } else if (type == 0x21 && request == 0x0A) { /* SET_IDLE */
        len = 0;
    }
    pthread_mutex_unlock(&u->lock);
    /* A host-to-device request returns its length without copying anything; an answer is cut to
       the host's wanted length and to room. */
    if (len < 0 || !(type & 0x80)) return len;
    if (len > wanted) len = wanted;
    if (len > room) len = room;
    memcpy(reply, buf, (size_t)len);
    return len;
}

/* Applies an order from the control FIFO after advancing, so the time before it counts under the
   old settings; a missing arg counts as 0, so "mains" alone switches the mains off. */
int ups_command(Ups *u, const char *verb, const char *arg) {
    int n = arg ? atoi(arg) : 0, ok = 1;
    pthread_mutex_lock(&u->lock);
    advance(u, ups_now());
    if (!strcmp(verb, "mains")) u->mains = n != 0;
    else if (!strcmp(verb, "load")) u->load = n;
    else if (!strcmp(verb, "capacity")) u->capacity = n;
    else if (!strcmp(verb, "outlet") && arg) { /* "outlet 2:0" switches outlet 2 off */
        /* atoi reads the outlet number up to the colon: "2:0" switches outlet 2 off and "2" alone
           switches it on; a number outside 1 to 3 changes nothing but is still accepted. */
        int o = n, on = strchr(arg, ':') ? atoi(strchr(arg, ':') + 1) : 1;
        if (o >= 1 && o <= 3) u->outlet_on[o] = on;
    } else ok = 0;
    pthread_mutex_unlock(&u->lock);
    return ok;
}
