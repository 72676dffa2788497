#!/usr/bin/env python3
"""pass_persist peer for snmpd: a UPS as the standard UPS MIB (RFC 1628)
describes it, under upsObjects (1.3.6.1.2.1.33.1).

Served: the identity group; the battery group; the input group with its
line table (rows 1..upsInputNumLines); the output group with its line table
(rows 1..upsOutputNumLines); the alarm group, whose table holds one row per
condition in effect with a well-known alarm identity (upsWellKnownAlarms.N)
as the value of upsAlarmDescr and ids that keep counting up as conditions
come and go.

The UPS is driven by a JSON state file named on the command line, read
again whenever it changes (a half-written file keeps the last good state):

    {"mains": 1,            0: the input is lost and the UPS runs on battery
     "phases": 1,           1 or 3 input and output lines
     "minutes": 12,         upsEstimatedMinutesRemaining
     "charge": 100,         upsEstimatedChargeRemaining (%)
     "batteryStatus": 2,    upsBatteryStatus (2 normal, 3 low, 4 depleted)
     "inputVoltage": 230, "inputFrequency": 499, "inputCurrent": 12,
     "outputVoltage": 230, "outputFrequency": 500, "outputCurrent": 15,
     "outputPower": 300, "outputLoad": 20,
     "outputSource": null,  upsOutputSource; null: 3 (normal) on mains, 5 (battery) without
     "onBatteryAlarm": true,  false: an agent that reports the source but never raises upsAlarmOnBattery
     "alarms": [],          further well-known alarms in effect, by name ("outputOverload", ...)
     "alarmGroup": true}    false: an agent without the alarm group

Line values are a number (every line) or a list (one per line). Without
mains the input lines read 0 V, 0 Hz, 0 A.
"""
import bisect
import json
import os
import sys

BASE = ".1.3.6.1.2.1.33.1"
WELL_KNOWN = BASE + ".6.3"
# upsWellKnownAlarms, in the MIB's order (upsWellKnownAlarms.1 to .24).
ALARMS = ["batteryBad", "onBattery", "lowBattery", "depletedBattery", "tempBad", "inputBad", "outputBad",
          "outputOverload", "onBypass", "bypassBad", "outputOffAsRequested", "upsOffAsRequested",
          "chargerFailed", "upsOutputOff", "upsSystemOff", "fanFailure", "fuseFailure", "generalFault",
          "diagnosticTestFailed", "communicationsLost", "awaitingPower", "shutdownPending",
          "shutdownImminent", "testInProgress"]
DEFAULTS = {
    "mains": 1, "phases": 1, "minutes": 12, "charge": 100, "batteryStatus": 2,
    "inputVoltage": 230, "inputFrequency": 499, "inputCurrent": 12,
    "outputVoltage": 230, "outputFrequency": 500, "outputCurrent": 15, "outputPower": 300, "outputLoad": 20,
    "outputSource": None, "onBatteryAlarm": True, "alarms": [], "alarmGroup": True,
}


class Ups:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.state = dict(DEFAULTS)
        self.alarm_ids = {}     # alarm name -> its row's upsAlarmId
        self.next_id = 1
        self.data = {}
        self.order = []
        self.keys = []
        self.build()

    def refresh(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size)
        except OSError:
            stamp = None
        if stamp == self.stamp:
            return
        try:
            with open(self.path) as f:
                given = json.load(f)
            if not isinstance(given, dict):
                return
        except (OSError, ValueError):
            return      # half-written: keep the last good state and look again next time
        self.stamp = stamp
        self.state = dict(DEFAULTS)
        self.state.update(given)
        self.build()

    def line(self, name, n):
        v = self.state[name]
        return v[n - 1] if isinstance(v, list) else v

    def build(self):
        s = self.state
        mains = bool(s["mains"])
        lines = 3 if s["phases"] == 3 else 1
        d = {}

        def put(suffix, kind, value):
            d[suffix] = (kind, str(value))

        put("1.1.0", "string", "Example Power")             # upsIdentManufacturer
        put("1.2.0", "string", "Example UPS 3000")          # upsIdentModel
        put("1.3.0", "string", "2.14")                      # upsIdentUPSSoftwareVersion
        put("1.4.0", "string", "agent 1.0")                 # upsIdentAgentSoftwareVersion
        put("1.5.0", "string", "ups-bench")                 # upsIdentName
        status = s["batteryStatus"]
        put("2.1.0", "integer", status)                     # upsBatteryStatus
        put("2.2.0", "integer", 0 if mains else 30)         # upsSecondsOnBattery
        put("2.3.0", "integer", s["minutes"])               # upsEstimatedMinutesRemaining
        put("2.4.0", "integer", s["charge"])                # upsEstimatedChargeRemaining
        put("2.5.0", "integer", 545)                        # upsBatteryVoltage (0.1 V)
        put("3.1.0", "counter", 3)                          # upsInputLineBads
        put("3.2.0", "integer", lines)                      # upsInputNumLines
        for n in range(1, lines + 1):                       # upsInputEntry, row n
            put("3.3.1.1.%d" % n, "integer", n)
            put("3.3.1.2.%d" % n, "integer", self.line("inputFrequency", n) if mains else 0)
            put("3.3.1.3.%d" % n, "integer", self.line("inputVoltage", n) if mains else 0)
            put("3.3.1.4.%d" % n, "integer", self.line("inputCurrent", n) if mains else 0)
            put("3.3.1.5.%d" % n, "integer", 0)
        source = s["outputSource"]
        if source is None:
            source = 3 if mains else 5
        put("4.1.0", "integer", source)                     # upsOutputSource
        put("4.2.0", "integer", s["outputFrequency"])       # upsOutputFrequency (0.1 Hz)
        put("4.3.0", "integer", lines)                      # upsOutputNumLines
        for n in range(1, lines + 1):                       # upsOutputEntry, row n
            put("4.4.1.1.%d" % n, "integer", n)
            put("4.4.1.2.%d" % n, "integer", self.line("outputVoltage", n))
            put("4.4.1.3.%d" % n, "integer", self.line("outputCurrent", n))
            put("4.4.1.4.%d" % n, "integer", self.line("outputPower", n))
            put("4.4.1.5.%d" % n, "integer", self.line("outputLoad", n))
        if s["alarmGroup"]:
            present = [a for a in s["alarms"] if a in ALARMS]
            if not mains and s["onBatteryAlarm"]:
                present.append("onBattery")
            if not mains and "inputBad" not in present:
                present.append("inputBad")
            # A condition keeps its row while it lasts; a new one gets the next id.
            for name in list(self.alarm_ids):
                if name not in present:
                    del self.alarm_ids[name]
            for name in present:
                if name not in self.alarm_ids:
                    self.alarm_ids[name] = self.next_id
                    self.next_id += 1
            put("6.1.0", "gauge", len(self.alarm_ids))       # upsAlarmsPresent
            for name, row in self.alarm_ids.items():         # upsAlarmEntry, row upsAlarmId
                put("6.2.1.1.%d" % row, "integer", row)
                put("6.2.1.2.%d" % row, "objectid", "%s.%d" % (WELL_KNOWN, ALARMS.index(name) + 1))
                put("6.2.1.3.%d" % row, "timeticks", 100 * row)
        self.data = d
        self.order = sorted(d, key=lambda x: key(BASE + "." + x))
        self.keys = [key(BASE + "." + x) for x in self.order]


def key(oid):
    return tuple(int(x) for x in oid.strip().strip(".").split(".") if x)


def reply(*lines):
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()


def answer(ups, suffix):
    kind, value = ups.data[suffix]
    reply(BASE + "." + suffix, kind, value)


def main():
    ups = Ups(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("UPS_MIB_STATE", "/nonexistent"))
    while True:
        cmd = sys.stdin.readline()
        if not cmd:
            return
        cmd = cmd.strip()
        if cmd == "PING":
            reply("PONG")
            continue
        if cmd not in ("get", "getnext", "set"):
            continue
        oid = sys.stdin.readline().strip()
        if cmd == "set":
            sys.stdin.readline()
            reply("not-writable")
            continue
        ups.refresh()
        if cmd == "get":
            suffix = oid[len(BASE) + 1:] if oid.startswith(BASE + ".") else None
            if suffix in ups.data:
                answer(ups, suffix)
            else:
                reply("NONE")
        else:
            i = bisect.bisect_right(ups.keys, key(oid))
            if i < len(ups.order):
                answer(ups, ups.order[i])
            else:
                reply("NONE")


if __name__ == "__main__":
    main()
