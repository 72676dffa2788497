// Time to parse a large HID report descriptor: 250 reports, each an outlet
// collection of 14 fields: 3500 elements, near the parser's bound of 4096.
include('scripts/libs/hid_layer.js');
include(envp.KESTUN_ROOT + '/tests/hid/hid_fixtures.js');

var parts = [I.page(0x84), I.usage(0x04), I.collection(1), I.usage(0x18), I.collection(0)];
for (var r = 1; r <= 250; r++) {
    parts.push(I.usage(0x20), I.collection(0x80 | (r % 100 + 1)), I.id(r), I.size(16), I.count(1), I.min(-1),
               I.max(32767, 2), I.unit(0x1001), I.unitExponent(0));
    var usages = [0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x40, 0x41, 0x42, 0x55, 0x56, 0x57, 0x6B];
    for (var u = 0; u < usages.length; u++) parts.push(I.usage(usages[u]), I.feature(0x82));
    parts.push(I.end());
}
parts.push(I.end(), I.end());
var desc = descriptor.apply(null, parts);
var runs = 20, start = new Date().getTime(), p;
for (var i = 0; i < runs; i++) p = HIDDescriptor.parse(desc);
var ms = (new Date().getTime() - start) / runs, elements = 0;
for (var key in p.reportList) elements += p.reportList[key].length;
System.print(S('descriptor parse: {0} bytes, {1} elements in {2} reports: {3} ms per parse (mean of {4})',
               desc.length, elements, 250, ms.toFixed(1), runs));
System.exit(0);
