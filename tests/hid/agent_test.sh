#!/bin/sh
# Two simulated HID UPSs, one on emulated USB and one on the serial HID link
# (a pseudo-terminal), found, watched, switched off, pulled out and plugged
# back through the running agent. The test configuration has every
# broadcast, scan and announcement off except the serial scan (pointed at
# the simulator's terminal only) and the USB scan (inside the umockdev
# testbed, where the simulated UPS is the only device); the power script is
# a recorder that must stay silent.
# usage: agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-hid.XXXXXX)
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
cat > "$app/configs/config.js" <<CFG
cfg = {
  'acquisition': { 'initDispatch': 10, 'flushInterval': 500, 'schedulerPause': 50, 'pollingRate': 10000,
                   'powerLinksDelay': 500, 'powerLinksInterval': 1000 },
  'hidUps': { 'productInfoInterval': 2000, 'summaryInterval': 3000, 'statusInterval': 1000, 'comLostTimeOut': 4 },
  'scan': { 'firstScan': true, 'autoScan': false, 'udpScan': false, 'serialScan': true, 'usbScan': true,
            'telmoScan': false, 'serialRange': "0", 'serialPorts': [ "$work/ttyHID" ] },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false },
  'snmp': { 'discoveryV1': false, 'discoveryV3': false },
  // This test orders the switch-offs itself: no shutdown sequence of a
  // selected power source may add its own.
  'modules': { 'Shutdown': { 'enabled': false } }
}
CFG
cat > "$work/shutdown.sh" <<REC
#!/bin/sh
echo "\$@" >> "$work/shutdown.calls"
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
# umockdev preloads its library ahead of a sanitizer's runtime.
export ASAN_OPTIONS=verify_asan_link_order=0
failures=0
(cd "$app" && "$build/tests/hid/hid_ups_sim" --usb HU0001 --link HL0002 --pty-link "$work/ttyHID" \
    --control "$work/control" --log "$work/sim.log" -- ./kestun $KESTUN_DEV_OPTION \
    -run "$KESTUN_TESTS/hid/agent_test.js") || failures=1
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; failures=$((failures + 1)); }
exit $failures
