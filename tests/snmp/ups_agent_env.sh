# Sourced by the UPS-MIB driver's test and benchmark: makes an application
# folder under $work with a test configuration (every broadcast, scan and
# announcement off, short periods, the power script replaced by a recorder)
# and starts snmpd on loopback with the UPS MIB peer driven by a state file.
# Needs: $build (the build folder), $work (a fresh folder), $KESTUN_TESTS.
# Exports what the scripts read: KESTUN_UPS_STATE, KESTUN_SNMPD_PEER,
# KESTUN_SNMPD_DIR, KESTUN_SNMP_PORT, KESTUN_SNMP_TRAP_PORT.
. "$KESTUN_TESTS/script/developer.sh"
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
export KESTUN_SNMPD_PEER=$KESTUN_TESTS/peers/snmp/snmpd.sh
export KESTUN_SNMPD_DIR=$work/snmpd
export KESTUN_UPS_STATE=$work/ups.json
echo '{}' > "$KESTUN_UPS_STATE"
KESTUN_SNMP_PORT=$("$KESTUN_SNMPD_PEER" start "$KESTUN_SNMPD_DIR" "$KESTUN_TESTS/peers/snmp/ups_mib.py" "$KESTUN_UPS_STATE") ||
    { echo "snmpd did not start"; exit 1; }
export KESTUN_SNMP_PORT
# A free loopback port for traps, well above the privileged ones.
KESTUN_SNMP_TRAP_PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export KESTUN_SNMP_TRAP_PORT
# The web servers on free ports, out of the way of other tests.
read -r http_port https_port <<PORTS
$(python3 -c 'import socket
ss=[socket.socket() for _ in range(2)]
[s.bind(("127.0.0.1", 0)) for s in ss]
print(" ".join(str(s.getsockname()[1]) for s in ss))')
PORTS
cat > "$app/configs/config.js" <<CFG
cfg = {
  'httpServers': { 'http': { 'port': $http_port }, 'https': { 'port': $https_port } },
  'acquisition': { 'initDispatch': 10, 'comLostTimeOut': 2, 'flushInterval': 500, 'schedulerPause': 50,
                   'pollingRate': 60000 },
  'snmp': { 'requestPort': $KESTUN_SNMP_PORT, 'trapPort': $KESTUN_SNMP_TRAP_PORT, 'timeout': 1000,
            'statusPollingRate': 2000, 'discoveryV1': false, 'discoveryV3': false },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false },
  'modules': { 'Shutdown': { 'enabled': false } }
}
CFG
cat > "$work/shutdown.sh" <<REC
#!/bin/sh
echo "\$@" >> "$work/shutdown.calls"
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
