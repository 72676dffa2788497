// Status requests answered per second on one port of the simulated UPS.
include('scripts/libs/core/serial.js');
include('scripts/libs/ostra.js');
include('scripts/libs/ostra_link.js');
var port = envp.OSTRA_WORK + '/ttyOSTRA';
var device = { fileName: port, serialSetup: Serial.scanSetup(port), serialLink: new Serial() };
device.serialLink.open(device.serialSetup);
var found = OSTRASerial.scan(device);
device.serialLink.close();
if (!found || !OSTRASerial.open(device)) {
    System.print('local UPS frames: no UPS on ' + port);
    System.exit(1);
}
var count = 0, failed = 0, start = new Date().getTime(), end = start + 5000;
while (new Date().getTime() < end) {
    if (OSTRA.failed(OSTRASerial.command_sequence(device, [0x33]))) failed++;
    else count++;
}
var seconds = (new Date().getTime() - start) / 1000;
System.print(S('status frames answered on one port: {0} per second ({1} failed)', Math.round(count / seconds), failed));
OSTRASerial.close(device);
