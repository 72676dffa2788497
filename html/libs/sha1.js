// SHA-1 and HMAC-SHA1 for the login page, as the agent computes them:
// over the UTF-8 bytes of a text, written as 40 lowercase hex digits.
var SHA1 = (function () {
    function utf8(text) {
        return unescape(encodeURIComponent(String(text)));
    }

    function hex(words) {
        var out = '';
        for (var i = 0; i < words.length; i++) {
            var h = (words[i] >>> 0).toString(16);
            out += '00000000'.substr(h.length) + h;
        }
        return out;
    }

    function rotl(x, n) {
        return (x << n) | (x >>> (32 - n));
    }

    // Digest of a byte string (one character per byte), as five words.
    function digest(bytes) {
        var n = bytes.length, words = [], i;
        for (i = 0; i < n; i++) words[i >> 2] |= (bytes.charCodeAt(i) & 0xFF) << (24 - (i % 4) * 8);
        words[n >> 2] |= 0x80 << (24 - (n % 4) * 8);
        var total = ((n + 8) >> 6) * 16 + 16;
        for (i = 0; i < total; i++) words[i] = words[i] | 0;
        words[total - 1] = n * 8;
        var h0 = 0x67452301, h1 = 0xEFCDAB89, h2 = 0x98BADCFE, h3 = 0x10325476, h4 = 0xC3D2E1F0;
        var w = new Array(80);
        for (var blk = 0; blk < total; blk += 16) {
            var a = h0, b = h1, c = h2, d = h3, e = h4;
            for (var t = 0; t < 80; t++) {
                w[t] = t < 16 ? words[blk + t] : rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
                var f, k;
                if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
                else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
                else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
                else { f = b ^ c ^ d; k = 0xCA62C1D6; }
                var tmp = (rotl(a, 5) + f + e + k + w[t]) | 0;
                e = d; d = c; c = rotl(b, 30); b = a; a = tmp;
            }
            h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0; h4 = (h4 + e) | 0;
        }
        return [h0, h1, h2, h3, h4];
    }

    function bytesOf(words) {
        var out = '';
        for (var i = 0; i < words.length; i++)
            out += String.fromCharCode((words[i] >>> 24) & 255, (words[i] >>> 16) & 255, (words[i] >>> 8) & 255, words[i] & 255);
        return out;
    }

    return {
        // SHA-1 of a text.
        encode: function (text) {
            return hex(digest(utf8(text)));
        },
        // HMAC-SHA1 (RFC 2104, 64-byte block) of a text under a text key.
        hmac: function (key, text) {
            var k = utf8(key), data = utf8(text);
            if (k.length > 64) k = bytesOf(digest(k));
            var ipad = '', opad = '';
            for (var i = 0; i < 64; i++) {
                var c = i < k.length ? k.charCodeAt(i) : 0;
                ipad += String.fromCharCode(c ^ 0x36);
                opad += String.fromCharCode(c ^ 0x5C);
            }
            return hex(digest(opad + bytesOf(digest(ipad + data))));
        }
    };
})();
