#!/bin/bash
# Runs a script test against a private snmpd on loopback.
# Usage: run_with_snmpd.sh <kestun executable> <test.js>
. "$(dirname "$0")/../script/developer.sh"
set -e
here=$(cd "$(dirname "$0")" && pwd)
peer=$here/../peers/snmp/snmpd.sh
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-snmpd.XXXXXX")
trap '"$peer" stop "$dir"; rm -rf "$dir"' EXIT
port=$("$peer" start "$dir")
export KESTUN_SNMP_PORT=$port
# A loopback port nobody answers on, for time-outs.
export KESTUN_SNMP_DEAD_PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$1" $KESTUN_DEV_OPTION -run "$2"
