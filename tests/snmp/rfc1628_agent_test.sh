#!/bin/sh
# The UPS-MIB driver on a running agent, against Debian's snmpd serving the
# UPS MIB peer on loopback (v1 community and v3 users).
# usage: rfc1628_agent_test.sh <build folder>
set -u
build=$1
work=$(mktemp -d /tmp/kestun-rfc1628.XXXXXX)
trap '"$KESTUN_TESTS/peers/snmp/snmpd.sh" stop "$work/snmpd"; rm -rf "$work"' EXIT
. "$KESTUN_TESTS/snmp/ups_agent_env.sh"
"$app/kestun" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/snmp/rfc1628_agent_test.js"
status=$?
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; status=1; }
exit $status
