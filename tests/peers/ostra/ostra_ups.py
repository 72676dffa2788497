#!/usr/bin/env python3
"""A UPS speaking the local UPS protocol (request frames in, answer blocks out),
for tests and benchmarks. It owns the master side of a pseudo-terminal (serial
mode) or answers frames handed over a Unix socket by the emulated USB device
(USB mode).

    ostra_ups.py --link PATH --control FILE [--record FILE] [--baud 9600]
                 [--auth 5A4B53A5] [--serial "SIM 0042"]
    ostra_ups.py --socket PATH --control FILE [...]

Serial mode: PATH becomes a symbolic link to the slave side. The UPS starts
in its menu mode and leaves it when it reads 0x1D followed by the four
authorisation bytes, raw; frames are read only at the speed the UPS runs at
(the speed the other side set is read from the master with tcgetattr; bytes
sent at another speed are noise and dropped).

USB mode: the socket carries, each way, a 2-byte little-endian length and
the bytes: one request frame in, the whole answer out (length 0: no answer).

The control file (JSON, read again whenever it changes):
    mains 0|1, load (percent), fault: "none", "checksum", "sequence",
    "blocknumber", "noise" (20 stray bytes before the answer), "garbage"
    (200 stray bytes, no answer), "silence", "truncated", "unplug" (serial:
    the pseudo-terminal goes away; any other value plugs it back),
    faultCount (answers the fault spoils, -1 all), refuseShutoff (answer
    0x32), maxDelay (longer switch-off delays are adjusted, answer 0x37),
    utilityBit (false: the status mask leaves out the utility bit),
    phases (1 or 3), loadB, loadC (per-phase load of a three-phase UPS),
    serial (the serial number field, instead of --serial), seq (noted as
    "control SEQ" in the record file once the file is read).
The record file gets one line per event: "cmd XX XX ..." for each valid
request frame (its command bytes), "auth refused" for a wrong wake-up.
"""
import argparse
import json
import os
import pty
import select
import socket
import struct
import sys
import termios
import time

# Command codes.
ID_BLOCK, STATUS, METERS, ALARMS, CONFIG = 0x31, 0x33, 0x34, 0x35, 0x36
BATTERY, LIMITS, COMMAND_LIST, TOPOLOGY = 0x3B, 0x3C, 0x40, 0x43
LOAD_OFF_RESTART, POWER_STRATEGY, REQ_ONLY = 0x8A, 0x9A, 0xA0
DECLARED = [ID_BLOCK, STATUS, METERS, ALARMS, CONFIG, BATTERY, LIMITS, COMMAND_LIST, TOPOLOGY,
            LOAD_OFF_RESTART, POWER_STRATEGY, REQ_ONLY]

ACCEPTED, NOT_IMPLEMENTED, UNRECOGNISED, ADJUSTED = 0x31, 0x32, 0x34, 0x37

# Meters this UPS has: ID -> format (0xF0 integer, 0xF1..0xFF fixed point,
# 0x01..0x97 float, 0xE2 seconds).
FLOAT, SECONDS = 0x01, 0xE2
METER_FORMATS = {
    21: FLOAT,   # output watts
    23: FLOAT,   # output VA
    25: 0xF7,    # output power factor, /128
    27: 0xF4,    # output frequency, /16
    28: 0xF4,    # input frequency
    32: FLOAT,   # battery current
    33: FLOAT,   # battery voltage
    34: FLOAT,   # percent battery left
    35: SECONDS,  # battery time remaining
    47: FLOAT,   # phase A percent load
    56: FLOAT,   # phase A input volts
    62: 0xF3,    # ambient temperature, /8
    65: FLOAT,   # phase A load current
    77: FLOAT,   # battery temperature
    78: FLOAT,   # phase A output volts
}
THREE_PHASE_METERS = {48: FLOAT, 49: FLOAT, 79: FLOAT, 80: FLOAT}  # B, C percent load; B, C output volts
# Alarms this UPS has (bit positions of the alarm map).
ON_BATTERY, BATTERY_LOW, ON_BYPASS, OVERLOAD, CHECK_FAN, CHARGER_FAILURE = 168, 56, 169, 25, 193, 34
ALARMS_SUPPORTED = [CHARGER_FAILURE, OVERLOAD, BATTERY_LOW, ON_BATTERY, ON_BYPASS, CHECK_FAN]

RATING_VA, RATING_W, VOLTS, HERTZ = 1500, 1050, 230.0, 50.0
FULL_RUN_TIME = 1200.0     # s at 50 % load on a full battery
LOW_BATTERY = 20           # %
SEGMENTS = 2               # switchable load segments


def checksum(data):
    return (-sum(data)) & 0xFF


def blocks(block_number, data, size=48):
    """The answer: data cut into blocks, sequence numbers from 1, the last
    one marked."""
    out = bytearray()
    pieces = [data[i:i + size] for i in range(0, len(data), size)] or [b'\0']
    for n, piece in enumerate(pieces, 1):
        seq = n | (0x80 if n == len(pieces) else 0)
        block = bytearray([0xAB, block_number, len(piece), seq]) + piece
        block.append(checksum(block))
        out += block
    return bytes(out)


class Ups:
    def __init__(self, auth, serial_number, record):
        self.auth = auth
        self.serial_number = serial_number
        self.record = record
        self.control = {'mains': 1, 'load': 40, 'fault': 'none', 'faultCount': -1}
        self.capacity = 100.0
        self.last = time.monotonic()
        self.output_on = [True] * (SEGMENTS + 1)        # 0 whole UPS, 1.. segments
        self.off_at = [None] * (SEGMENTS + 1)           # monotonic time of a pending cut
        self.restart_pending = [False] * (SEGMENTS + 1)
        self.auth_until = 0.0
        self.strategy = 2

    def note(self, line):
        if self.record:
            with open(self.record, 'a') as f:
                f.write(line + '\n')

    # -- the device itself --------------------------------------------------
    def tick(self):
        now = time.monotonic()
        seconds, self.last = now - self.last, now
        mains = self.control.get('mains', 1) == 1
        for k in range(SEGMENTS + 1):
            if self.off_at[k] is not None and now >= self.off_at[k]:
                self.off_at[k] = None
                self.output_on[k] = False
                self.restart_pending[k] = True
        if mains:
            for k in range(SEGMENTS + 1):
                if self.restart_pending[k] and self.off_at[k] is None and not self.output_on[k]:
                    self.output_on[k] = True
                    self.restart_pending[k] = False
            self.capacity = min(100.0, self.capacity + seconds * 100 / 3600)
        elif self.output_on[0]:
            self.capacity = max(0.0, self.capacity - seconds * 100 / self.run_time_full())
            if self.capacity == 0:
                self.output_on = [False] * (SEGMENTS + 1)

    def load(self):
        return float(self.control.get('load', 40)) if self.output_on[0] else 0.0

    def run_time_full(self):
        return FULL_RUN_TIME * 50 / max(self.load(), 5)

    def phases(self):
        return 3 if self.control.get('phases') == 3 else 1

    # -- blocks -------------------------------------------------------------
    def meters(self):
        m = dict(METER_FORMATS)
        if self.phases() == 3:
            m.update(THREE_PHASE_METERS)
        return m

    def id_block(self):
        meters = self.meters()
        meter_map = bytearray(max(meters) + 1)
        for mid, fmt in meters.items():
            meter_map[mid] = fmt
        alarm_map = bytearray((max(ALARMS_SUPPORTED) // 8) + 1)
        for aid in ALARMS_SUPPORTED:
            alarm_map[aid // 8] |= 1 << (aid % 8)
        desc = b'OSTRA SIM 1500  '
        data = bytearray([1, 2, 5])                       # one processor, firmware 2.5
        data += bytes([0]) + struct.pack('<H', RATING_VA // 50)
        data += bytes([self.phases(), 0, len(desc)]) + desc
        data += bytes([len(meter_map)]) + meter_map + bytes([len(alarm_map)]) + alarm_map
        return bytes(data)

    def config_block(self):
        data = bytearray(80)
        struct.pack_into('<HHHH', data, 8, int(VOLTS), int(HERTZ), 0, 0)
        struct.pack_into('<H', data, 2, 0x1500)
        mask = 0xFA if self.control.get('utilityBit', True) else 0x7A
        struct.pack_into('<H', data, 16, mask)
        serial = str(self.control.get('serial', self.serial_number)).encode('ascii')[:16]
        data[64:80] = serial + b' ' * (16 - len(serial))
        return bytes(data)

    def limits_block(self):
        data = bytearray(32)
        struct.pack_into('<H', data, 4, RATING_W // 50)
        data[31] = 2
        data += bytes([17]) + struct.pack('<H', 3)        # remaining capacity limit: 3 minutes
        data += bytes([25]) + struct.pack('<H', 0)        # energy saving off
        return bytes(data)

    def status_block(self):
        mains = self.control.get('mains', 1) == 1
        on = self.output_on[0]
        overall = 0x10 if not on else (0x50 if mains else 0xF0)
        topo = 0
        if mains:
            topo |= 0x80 | 0x40
        if on:
            topo |= 0x10 | 0x02
            if not mains:
                topo |= 0x08
        if self.capacity <= LOW_BATTERY and not mains:
            topo |= 0x20
        data = bytearray(20)
        data[0], data[1] = overall, topo
        return bytes(data)

    def segment_block(self, k):
        data = bytearray(20)
        data[0] = 0x50 if self.output_on[k] and self.output_on[0] else 0x20
        now = time.monotonic()
        if self.off_at[k] is not None:
            data[4] = 0x01 | 0x02 | 0x20                  # off-delay pending, a count in seconds
            struct.pack_into('<H', data, 11, max(0, int(round(self.off_at[k] - now))))
        elif self.restart_pending[k]:
            data[4] = 0x10
            struct.pack_into('<H', data, 17, 0)
        return bytes(data)

    def alarm_block(self):
        mains = self.control.get('mains', 1) == 1
        active = {ON_BATTERY: not mains and self.output_on[0],
                  BATTERY_LOW: not mains and self.capacity <= LOW_BATTERY,
                  OVERLOAD: self.load() > 100}
        return bytes(1 if active.get(aid) else 0 for aid in sorted(ALARMS_SUPPORTED))

    def battery_block(self):
        mains = self.control.get('mains', 1) == 1
        data = bytearray(22)
        data[18] = 1                                      # one cabinet
        data[20] = 1                                      # one state entry
        data[21] = 2 if not mains else (3 if self.capacity >= 100 else 1)
        return bytes(data)

    def meter_value(self, mid):
        mains = self.control.get('mains', 1) == 1
        load = self.load()
        loads = {47: load, 48: float(self.control.get('loadB', load)), 49: float(self.control.get('loadC', load))}
        va = RATING_VA * load / 100
        out_v = VOLTS if self.output_on[0] else 0.0
        values = {21: RATING_W * load / 100, 23: va, 25: 0.7, 27: HERTZ if self.output_on[0] else 0,
                  28: HERTZ if mains else 0, 32: 0.0 if mains else -va / 48, 33: 54.2 if mains else 48.1,
                  34: self.capacity, 35: self.capacity / 100 * self.run_time_full(), 56: VOLTS if mains else 0,
                  62: 24.5, 65: va / VOLTS if out_v else 0, 77: 25.6, 78: out_v, 79: out_v, 80: out_v}
        values.update(loads)
        return values.get(mid, 0)

    def meter_block(self):
        out = bytearray()
        for mid, fmt in sorted(self.meters().items()):
            v = self.meter_value(mid)
            if fmt == SECONDS or fmt == 0xF0:
                out += struct.pack('<i', int(round(v)))
            elif fmt >= 0xF1:
                out += struct.pack('<i', int(round(v * (1 << (fmt & 0x0F)))))
            else:
                out += struct.pack('<f', v)
        return bytes(out)

    # -- commands -----------------------------------------------------------
    def handle(self, cmd):
        """The answer to one request frame's command bytes, or None."""
        self.tick()
        self.note('cmd ' + ' '.join('%02X' % b for b in cmd))
        if bytes(cmd) == self.auth:
            self.auth_until = time.monotonic() + 16
            return None
        code = cmd[0]
        if 0x31 <= code <= 0x43:
            data = {ID_BLOCK: self.id_block, CONFIG: self.config_block, LIMITS: self.limits_block,
                    METERS: self.meter_block, ALARMS: self.alarm_block, BATTERY: self.battery_block,
                    COMMAND_LIST: lambda: bytes([len(DECLARED), 0] + DECLARED),
                    TOPOLOGY: lambda: struct.pack('<H', 0x34)}.get(code)
            if code == STATUS:
                if len(cmd) > 1 and 1 <= cmd[1] <= SEGMENTS:
                    return blocks(code - 0x30, self.segment_block(cmd[1]))
                return blocks(code - 0x30, self.status_block())
            return blocks(code - 0x30, data()) if data else None
        if code == REQ_ONLY:
            return blocks(0x01, bytes([ACCEPTED]))
        if code == POWER_STRATEGY:
            return blocks(0x09, bytes([ACCEPTED, 0, 0, self.strategy]))
        if code == LOAD_OFF_RESTART:
            return blocks(0x09, self.load_off(cmd))
        return blocks(0x09, bytes([NOT_IMPLEMENTED]))

    def load_off(self, cmd):
        if time.monotonic() > self.auth_until:
            return bytes([UNRECOGNISED, 0, 0])
        if self.control.get('refuseShutoff') or len(cmd) < 3:
            return bytes([NOT_IMPLEMENTED, 0, 0])
        delay = cmd[1] | cmd[2] << 8
        result = ACCEPTED
        limit = int(self.control.get('maxDelay', 32767))
        if delay > limit:
            delay, result = limit, ADJUSTED
        if len(cmd) > 3:
            if not 0 <= cmd[3] <= SEGMENTS:
                return bytes([0x35, 0, 0])
            targets = [cmd[3]]
        else:
            targets = range(SEGMENTS + 1)
        for k in targets:
            self.off_at[k] = time.monotonic() + delay
        return bytes([result]) + struct.pack('<H', delay)

    # -- faults -------------------------------------------------------------
    def spoil(self, answer):
        fault = self.control.get('fault', 'none')
        count = self.control.get('faultCount', -1)
        if fault in ('none', 'unplug') or answer is None or count == 0:
            return answer
        if count > 0:
            self.control['faultCount'] = count - 1
        a = bytearray(answer)
        if fault == 'checksum':
            a[-1] ^= 0x55
        elif fault == 'sequence':
            a[3] = (a[3] & 0x80) | 2
            a[4 + a[2]] = checksum(a[:4 + a[2]])
        elif fault == 'blocknumber':
            a[1] ^= 0x04
            a[4 + a[2]] = checksum(a[:4 + a[2]])
        elif fault == 'noise':
            return bytes(range(1, 21)) + bytes(a)
        elif fault == 'garbage':
            return bytes((i * 7 + 1) % 0xAB for i in range(200))
        elif fault == 'truncated':
            return bytes(a[:len(a) // 2])
        elif fault == 'silence':
            return None
        return bytes(a)


class SerialLink:
    """The pseudo-terminal and the UPS's menu mode."""

    def __init__(self, ups, link, baud):
        self.ups, self.link, self.speed = ups, link, getattr(termios, 'B%d' % baud)
        self.master = None
        self.buf = bytearray()
        self.menu = True
        self.plug()

    def plug(self):
        master, slave = pty.openpty()
        name = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(master, False)
        self.master, self.buf, self.menu = master, bytearray(), True
        tmp = self.link + '.new'
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.replace(tmp, self.link)

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if os.path.lexists(self.link):
            os.unlink(self.link)

    def fileno(self):
        return self.master

    def readable(self):
        try:
            data = os.read(self.master, 4096)
        except (BlockingIOError, OSError):
            time.sleep(0.01)                              # no slave open: nothing to read
            return
        # Bytes sent at another speed arrive as noise: dropped.
        if termios.tcgetattr(self.master)[4] != self.speed:
            return
        self.buf += data
        self.consume()

    def consume(self):
        ups = self.ups
        while True:
            if self.menu:
                at = self.buf.find(0x1D)
                if at < 0 or len(self.buf) < at + 5:
                    if at < 0:
                        self.buf.clear()
                    return
                if bytes(self.buf[at + 1:at + 5]) == ups.auth:
                    self.menu = False
                    del self.buf[:at + 5]
                else:
                    ups.note('auth refused')
                    del self.buf[:at + 1]
                continue
            at = self.buf.find(0xAB)
            if at < 0:
                self.buf.clear()
                return
            del self.buf[:at]
            if len(self.buf) < 2 or len(self.buf) < self.buf[1] + 3:
                return
            n = self.buf[1]
            frame = self.buf[:n + 3]
            if n == 0 or sum(frame) & 0xFF:
                del self.buf[:1]                          # not a frame: look for the next start byte
                continue
            del self.buf[:n + 3]
            answer = ups.spoil(ups.handle(bytes(frame[2:2 + n])))
            if answer:
                os.write(self.master, answer)


class SocketLink:
    """Frames from the emulated USB device."""

    def __init__(self, ups, path):
        self.ups = ups
        # Listening before the path appears: whoever sees it can connect.
        tmp = path + '.new'
        for old in (path, tmp):
            if os.path.exists(old):
                os.unlink(old)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(tmp)
        self.server.listen(1)
        os.rename(tmp, path)
        self.conn = None
        self.buf = bytearray()

    def fileno(self):
        return self.conn.fileno() if self.conn else self.server.fileno()

    def readable(self):
        if not self.conn:
            self.conn, _ = self.server.accept()
            return
        data = self.conn.recv(4096)
        if not data:
            self.conn.close()
            self.conn = None
            return
        self.buf += data
        while len(self.buf) >= 2 and len(self.buf) >= 2 + (self.buf[0] | self.buf[1] << 8):
            n = self.buf[0] | self.buf[1] << 8
            frame = bytes(self.buf[2:2 + n])
            del self.buf[:2 + n]
            answer = None
            if len(frame) >= 4 and frame[0] == 0xAB and frame[1] == len(frame) - 3 and sum(frame) & 0xFF == 0:
                answer = self.ups.spoil(self.ups.handle(frame[2:-1]))
            answer = answer or b''
            self.conn.sendall(struct.pack('<H', len(answer)) + answer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--link')
    p.add_argument('--socket')
    p.add_argument('--control', required=True)
    p.add_argument('--record')
    p.add_argument('--baud', type=int, default=9600)
    p.add_argument('--auth', default='5A4B53A5')
    p.add_argument('--serial', default='SIM 0042')
    args = p.parse_args()
    ups = Ups(bytes.fromhex(args.auth), args.serial, args.record)
    link = SerialLink(ups, args.link, args.baud) if args.link else SocketLink(ups, args.socket)
    stamp = None
    while True:
        try:
            st = os.stat(args.control)
            if (st.st_mtime_ns, st.st_size) != stamp:
                stamp = (st.st_mtime_ns, st.st_size)
                with open(args.control) as f:
                    ups.control = json.load(f)
                if 'seq' in ups.control:
                    ups.note('control %s' % ups.control['seq'])
        except (OSError, ValueError):
            pass                                          # absent or half-written: keep the last one
        ups.tick()
        if isinstance(link, SerialLink):
            unplugged = ups.control.get('fault') == 'unplug'
            if unplugged and link.master is not None:
                link.unplug()
            elif not unplugged and link.master is None:
                link.plug()
            if link.master is None:
                time.sleep(0.02)
                continue
        ready, _, _ = select.select([link], [], [], 0.02)
        if ready:
            link.readable()


if __name__ == '__main__':
    sys.stdout.reconfigure(line_buffering=True)
    main()
