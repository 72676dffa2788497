// Makes a key and a certificate the way the web server asks for one; the
// shell wrapper then checks them with openssl. CERT_DIR names the folder.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');

var dir = envp.CERT_DIR;
var request = {
    keyFile: dir + '/key.pem', password: 'phrase', outputFile: dir + '/cert.pem',
    CN: 'agent.example.test', O: 'Maker', OU: 'Maker Certificate Autority',
    serial: 1700000000, notBefore: 0, notAfter: 5 * 365 * 24 * 3600
};

test('certificate made for a missing key, then again for the same key', function () {
    var pem = Socket.createSSLCertificate(request);
    var f = new File();
    check(f.open(dir + '/cert.pem', 'rb'), 'certificate file written');
    eq(f.read(), pem, 'returned text is the file content');
    f.close();
    // Same key again (now present and encrypted): a second certificate.
    request.outputFile = dir + '/cert2.pem';
    request.serial = 7;
    check(Socket.createSSLCertificate(request).length > 0, 'second certificate');
    System.print('FINGERPRINT ' + Socket.getCertificateFingerprint(dir + '/cert.pem'));
});

test('failures throw', function () {
    var bad = { keyFile: dir + '/key.pem', password: 'wrong', outputFile: dir + '/x.pem', CN: 'x' };
    throws(function () { Socket.createSSLCertificate(bad); }, 'Unable to create SSL certificate');
    var nodir = { keyFile: dir + '/key.pem', password: 'phrase', outputFile: dir + '/none/x.pem', CN: 'x' };
    throws(function () { Socket.createSSLCertificate(nodir); }, 'Unable to write');
    throws(function () { Socket.createSSLCertificate(); }, 'Native function format error');
});

done();
