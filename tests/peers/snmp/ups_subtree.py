#!/usr/bin/env python3
"""pass_persist fixture for snmpd: a small UPS-like subtree under the
standard UPS MIB (1.3.6.1.2.1.33.1) with one writable integer, and a long
table under .10 (LONG_TABLE rows) for walks of thousands of values."""
import bisect
import sys

BASE = ".1.3.6.1.2.1.33.1"
# oid suffix -> [type, value, writable]
DATA = {
    "1.1.0": ["string", "ACME Power", False],          # manufacturer
    "1.2.0": ["string", "Model 1500", False],          # model
    "1.6.0": ["octet", "00 FF 80 41", False],          # raw bytes
    "2.1.0": ["integer", "2", False],                  # battery status
    "2.3.0": ["integer", "25", False],                 # minutes remaining
    "2.4.0": ["gauge", "100", False],                  # charge
    "2.5.0": ["timeticks", "12345", False],
    "4.1.0": ["integer", "3", False],                  # output source
    "4.2.0": ["objectid", ".1.3.6.1.4.1.99999.1", False],
    "4.3.0": ["ipaddress", "10.1.2.3", False],
    "8.2.0": ["integer", "-1", True],                  # shutdown after delay
}
LONG_TABLE = 3000
for row in range(1, LONG_TABLE + 1):
    DATA["10.1.%d" % row] = ["integer", str(row), False]


def key(oid):
    return tuple(int(x) for x in oid.strip(".").split(".") if x)


ORDER = sorted(DATA, key=lambda s: key(BASE + "." + s))
KEYS = [key(BASE + "." + s) for s in ORDER]


def reply(*lines):
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()


def answer(suffix):
    t, v, _ = DATA[suffix]
    reply(BASE + "." + suffix, t, v)


def main():
    while True:
        cmd = sys.stdin.readline()
        if not cmd:
            return
        cmd = cmd.strip()
        if cmd == "PING":
            reply("PONG")
        elif cmd == "get":
            oid = sys.stdin.readline().strip()
            suffix = oid[len(BASE) + 1:] if oid.startswith(BASE + ".") else None
            if suffix in DATA:
                answer(suffix)
            else:
                reply("NONE")
        elif cmd == "getnext":
            i = bisect.bisect_right(KEYS, key(sys.stdin.readline()))
            if i < len(ORDER):
                answer(ORDER[i])
            else:
                reply("NONE")
        elif cmd == "set":
            oid = sys.stdin.readline().strip()
            typed = sys.stdin.readline().strip().split(" ", 1)
            suffix = oid[len(BASE) + 1:] if oid.startswith(BASE + ".") else None
            if suffix not in DATA or not DATA[suffix][2]:
                reply("not-writable")
            elif typed[0] != DATA[suffix][0] or len(typed) < 2:
                reply("wrong-type")
            else:
                DATA[suffix][1] = typed[1]
                reply("DONE")
        elif cmd == "":
            continue
        else:
            reply("NONE")


if __name__ == "__main__":
    main()
