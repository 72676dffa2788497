// Codec vectors from the published standards, through the native digests
// and through the script forms.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');

function rep(s, n) { return new Array(n + 1).join(s); }
function unhex(h) {
    var out = '';
    for (var i = 0; i < h.length; i += 2) out += String.fromCharCode(parseInt(h.substr(i, 2), 16));
    return out;
}

var sha1Vectors = [  // FIPS 180 / RFC 3174
    ['abc', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
    ['', 'da39a3ee5e6b4b0d3255bfef95601890afd80709'],
    ['abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq', '84983e441c3bd26ebaae4aa1f95129e5e54670f1'],
    [rep('0123456701234567012345670123456701234567012345670123456701234567', 10),
     'dea356a2cddd90c7a7ecedc5ebb563934f460452'],
    [rep('a', 1000000), '34aa973cd4c4daa4f61eeb2bdbad27316534016f']
];
var md5Vectors = [  // RFC 1321
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['a', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
    ['abcdefghijklmnopqrstuvwxyz', 'c3fcd3d76192e4007dfb496cca67e13b'],
    ['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789', 'd174ab98d277d9f5a5611c2c9f419d9f'],
    [rep('1234567890', 8), '57edf4a22be3c955ac49da2e2107b67a']
];
var hmacVectors = [  // RFC 2202, HMAC-SHA-1 cases 1 to 7
    [rep('\x0b', 20), 'Hi There', 'b617318655057264e28bc0b6fb378c8ef146be00'],
    ['Jefe', 'what do ya want for nothing?', 'effcdf6ae5eb2fa2d27416d5f184df9c259a7c79'],
    [rep('\xaa', 20), rep('\xdd', 50), '125d7342b9ac11cd91a39af48aa17b4f63f175d3'],
    [unhex('0102030405060708090a0b0c0d0e0f10111213141516171819'), rep('\xcd', 50),
     '4c9007f4026250c6bc8414f9bf50c86c2d7235da'],
    [rep('\x0c', 20), 'Test With Truncation', '4c1a03424b55e07fe7f27be1d58bb9324a9a5a04'],
    [rep('\xaa', 80), 'Test Using Larger Than Block-Size Key - Hash Key First',
     'aa4ae5e15272d00e95705637ce8a3b55ed402112'],
    [rep('\xaa', 80), 'Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data',
     'e8e99d0f45237d786d6bbaa7965c7808bbff1a91']
];

var nativeBacking = hasNativeDigest;
check(nativeBacking, 'the host has its native digests');
[true, false].forEach(function (useNative) {
    var tag = useNative ? 'native' : 'script';
    hasNativeDigest = useNative;
    test(tag + ' SHA-1 vectors', function () {
        sha1Vectors.forEach(function (v, i) { eq(SHA1.encode(v[0]), v[1], 'vector ' + i); });
    });
    test(tag + ' MD5 vectors, hex and bytes, length prefix', function () {
        md5Vectors.forEach(function (v, i) {
            eq(MD5.encode_hex(v[0]), v[1], 'vector ' + i);
            eq(MD5.encode(v[0]), unhex(v[1]), 'bytes ' + i);
        });
        eq(MD5.encode_hex('abcdef', 3), '900150983cd24fb0d6963f7d28e17f72', 'first 3 bytes');
    });
    test(tag + ' HMAC-SHA1 vectors', function () {
        hmacVectors.forEach(function (v, i) { eq(HMAC.encode(v[0], v[1]), v[2], 'case ' + (i + 1)); });
        eq(HMAC.encode(1234, 'x'), false, 'number as key');
        eq(HMAC.encode(undefined, 'x'), false, 'no key');
    });
    test(tag + ' digests of all byte values agree with the other backing', function () {
        var all = '';
        for (var c = 0; c < 256; c++) all += String.fromCharCode(c);
        all = rep(all, 3);
        hasNativeDigest = !useNative;
        var other = [SHA1.encode(all), MD5.encode_hex(all), HMAC.encode(all.substr(100, 70), all)];
        hasNativeDigest = useNative;
        eq([SHA1.encode(all), MD5.encode_hex(all), HMAC.encode(all.substr(100, 70), all)], other);
    });
});
hasNativeDigest = nativeBacking;

test('Base64: RFC 4648 vectors, both ways', function () {
    [['', ''], ['f', 'Zg=='], ['fo', 'Zm8='], ['foo', 'Zm9v'], ['foob', 'Zm9vYg=='],
     ['fooba', 'Zm9vYmE='], ['foobar', 'Zm9vYmFy']].forEach(function (v) {
        eq(Base64.encode(v[0]), v[1], 'encode ' + v[0]);
        eq(Base64.decode(v[1]), v[0], 'decode ' + v[1]);
    });
});

test('Base64: every byte value round trips; noise in the text is dropped', function () {
    var all = '';
    for (var c = 0; c < 256; c++) all += String.fromCharCode(c);
    eq(Base64.decode(Base64.encode(all)), all);
    eq(Base64.decode('Zm9v\r\nYm Fy\n'), 'foobar', 'line breaks and spaces');
    eq(Base64.decode('Zm9vYg'), 'foob', 'missing padding');
});

test('Utf8: forms of one, two and three bytes; CR LF becomes LF', function () {
    eq(Utf8.encode('a\r\nb'), 'a\nb');
    eq(Utf8.encode('\xe9'), '\xc3\xa9');
    eq(Utf8.encode('\u20ac'), '\xe2\x82\xac');
    eq(Utf8.encode('\u07ff\u0800'), '\xdf\xbf\xe0\xa0\x80', 'edges of the two-byte form');
    eq(Utf8.encode('\ud83d\ude00'), '\xed\xa0\xbd\xed\xb8\x80', '16-bit units, no four-byte form');
    eq(Utf8.decode('\xc3\xa9'), '\xe9');
    eq(Utf8.decode('\xe2\x82\xac'), '\u20ac');
    var text = 'plain \xe9t\xe9 \u20ac \u4e2d\u6587 \u0100';
    eq(Utf8.decode(Utf8.encode(text)), text, 'round trip');
});

test('Tea: published xxtea vectors on the raw cipher', function () {
    function words(h) {
        var b = unhex(h), w = [];
        for (var i = 0; i < b.length; i += 4) w.push(binToNum(b, i, 4, true));
        return w;
    }
    function hexWords(w) {
        var out = '';
        for (var i = 0; i < w.length; i++) out += dumpBin(numToBin(4, w[i], true)).replace(/ /g, '');
        return out;
    }
    [['00000000000000000000000000000000', '0000000000000000', 'ab043705808c5d57'],
     ['0102040810204080fffefcf8f0e0c080', '0000000000000000', 'd1e78be2c746728a'],
     ['9e3779b99b9773e9b979379e6b695156', 'ffffffffffffffff', '67ed0ea8e8973fc5'],
     ['0102040810204080fffefcf8f0e0c080', 'fffefcf8f0e0c080', '8c3707c01c7fccc4'],
     ['ffffffffffffffffffffffffffffffff', '157c13a850ba5e57306d7791', 'b2601cefb078b772abccba6a'],
     ['9e3779b99b9773e9b979379e6b695156', '157c13a850ba5e57306d7791', '579016d143ed6247ac6710dd']
    ].forEach(function (v, i) {
        eq(hexWords(Tea.encipherWords(words(v[1]), words(v[0]))), v[2], 'encipher ' + i);
        eq(hexWords(Tea.decipherWords(words(v[2]), words(v[0]))), v[1], 'decipher ' + i);
    });
});

test('Tea: text round trips, empty text, key longer than 16 bytes', function () {
    eq(Tea.encrypt('', 'k'), '');
    eq(Tea.decrypt('', 'k'), '');
    ['a', 'exactly8', 'a longer secret text \u20ac\xe9', 'x'].forEach(function (t) {
        var c = Tea.encrypt(t, 'some key');
        check(/^[A-Za-z0-9+\/=]+$/.test(c), 'Base64 text');
        eq(Tea.decrypt(c, 'some key'), t, t);
    });
    eq(Base64.decode(Tea.encrypt('a', 'k')).length, 8, 'at least two words');
    var longKey = '0123456789abcdefIGNORED';
    eq(Tea.encrypt('secret', longKey), Tea.encrypt('secret', '0123456789abcdef'), 'first 16 bytes of the key');
    check(Tea.decrypt(Tea.encrypt('secret', 'key1'), 'key2') !== 'secret', 'another key does not decipher');
});

test('URL: form encoding and decoding', function () {
    eq(URL.encode({ a: [1, 2], b: undefined }), 'a=1&a=2&b=');
    eq(URL.encode({ s: 'x y&z=\xe9', e: [], o: { n: 1 }, f: function () {}, n: null }), 's=x%20y%26z%3D%C3%A9&e=',
       'objects, null and functions left out');
    eq(URL.encode({ a: [null, 1, undefined] }), 'a=&a=1&a=', 'null and undefined elements keep their place empty');
    eq(URL.encode(undefined), '');
    eq(URL.decode(''), {});
    eq(URL.decode('a=1&a=2&b=x%20y'), { a: ['1', '2'], b: 'x y' });
    eq(URL.decode('a=1&a=2&a=3'), { a: ['1', '2', '3'] }, 'three values');
    eq(URL.decode('a=1&a=2', true), { a: '2' }, 'overwrite');
    var d = URL.decode('constructor=1&__proto__=2&constructor=3');
    eq(d.constructor, ['1', '3'], 'own members only');
    eq(Object.getPrototypeOf(d), Object.prototype, 'prototype unchanged');
    eq(d.__proto__ === undefined ? 'no' : Object.getOwnPropertyDescriptor(d, '__proto__').value, '2');
});

test('MessageKey: values of the protocol', function () {
    eq(MessageKey.encode(0), '5');
    eq(MessageKey.encode(1), 'D14U9K');
    eq(MessageKey.encode(100000), 'IF9WL');
    eq(MessageKey.encode(3000000000), 'AWV6DC');
});

done();
