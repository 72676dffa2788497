// Text encodings, digests and the cipher the agent computes in script.
// Inputs and outputs are byte strings (one character per byte) unless a
// function says it takes or gives text. Digests use the host's native
// backing when it has one; the script forms stay for hosts without it.

var hasNativeDigest = typeof System.digest == 'function';

function bytesToHex(bytes) {
    var out = [];
    for (var i = 0; i < bytes.length; i++) {
        var c = bytes.charCodeAt(i) & 0xFF;
        out.push((c < 16 ? '0' : '') + c.toString(16));
    }
    return out.join('');
}

function wordHex(w) {
    var h = (w >>> 0).toString(16);
    return '00000000'.substr(h.length) + h;
}

// ---------------------------------------------------------------------------

var Utf8 = {
    // Characters are 16-bit units: no four-byte forms.
    encode: function (text) {
        text = String(text).replace(/\r\n/g, '\n');
        if (!/[^\x00-\x7f]/.test(text)) return text;
        // Without surrogates the engine's own encoder gives the same bytes.
        if (!/[\ud800-\udfff]/.test(text)) return unescape(encodeURIComponent(text));
        var out = [];
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c < 128) {
                out.push(String.fromCharCode(c));
            } else if (c < 2048) {
                out.push(String.fromCharCode((c >> 6) | 192, (c & 63) | 128));
            } else {
                out.push(String.fromCharCode((c >> 12) | 224, ((c >> 6) & 63) | 128, (c & 63) | 128));
            }
        }
        return out.join('');
    },
    // No validation: a byte from 128 that is not a two-byte lead is read as
    // the lead of a three-byte form.
    decode: function (bytes) {
        bytes = String(bytes);
        if (!/[^\x00-\x7f]/.test(bytes)) return bytes;
        var out = [], i = 0, n = bytes.length;
        while (i < n) {
            var c = bytes.charCodeAt(i) & 0xFF;
            if (c < 128) {
                out.push(String.fromCharCode(c));
                i++;
            } else if (c > 191 && c < 224) {
                out.push(String.fromCharCode(((c & 31) << 6) | (bytes.charCodeAt(i + 1) & 63)));
                i += 2;
            } else {
                out.push(String.fromCharCode(((c & 15) << 12) | ((bytes.charCodeAt(i + 1) & 63) << 6) |
                                             (bytes.charCodeAt(i + 2) & 63)));
                i += 3;
            }
        }
        return out.join('');
    }
};

// ---------------------------------------------------------------------------

var Base64 = {
    alphabet: 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
    encode: function (bytes) {
        bytes = String(bytes);
        var a = Base64.alphabet, out = [], n = bytes.length, i;
        for (i = 0; i + 2 < n; i += 3) {
            var v = ((bytes.charCodeAt(i) & 0xFF) << 16) | ((bytes.charCodeAt(i + 1) & 0xFF) << 8) |
                (bytes.charCodeAt(i + 2) & 0xFF);
            out.push(a.charAt(v >> 18) + a.charAt((v >> 12) & 63) + a.charAt((v >> 6) & 63) + a.charAt(v & 63));
        }
        if (n - i == 1) {
            var b = bytes.charCodeAt(i) & 0xFF;
            out.push(a.charAt(b >> 2) + a.charAt((b & 3) << 4) + '==');
        } else if (n - i == 2) {
            var w = ((bytes.charCodeAt(i) & 0xFF) << 8) | (bytes.charCodeAt(i + 1) & 0xFF);
            out.push(a.charAt(w >> 10) + a.charAt((w >> 4) & 63) + a.charAt((w & 15) << 2) + '=');
        }
        return out.join('');
    },
    decode: function (text) {
        text = String(text).replace(/[^A-Za-z0-9+\/]/g, '');
        var a = Base64.alphabet, out = [], n = text.length, i;
        for (i = 0; i + 3 < n; i += 4) {
            var v = (a.indexOf(text.charAt(i)) << 18) | (a.indexOf(text.charAt(i + 1)) << 12) |
                (a.indexOf(text.charAt(i + 2)) << 6) | a.indexOf(text.charAt(i + 3));
            out.push(String.fromCharCode(v >> 16, (v >> 8) & 0xFF, v & 0xFF));
        }
        // The tail of 2 or 3 characters carries 1 or 2 bytes; one lone
        // character carries none.
        if (n - i >= 2) {
            var t = (a.indexOf(text.charAt(i)) << 18) | (a.indexOf(text.charAt(i + 1)) << 12);
            if (n - i == 3) t |= a.indexOf(text.charAt(i + 2)) << 6;
            out.push(String.fromCharCode(t >> 16));
            if (n - i == 3) out.push(String.fromCharCode((t >> 8) & 0xFF));
        }
        return out.join('');
    }
};

// ---------------------------------------------------------------------------
// Script digests (FIPS 180 SHA-1, RFC 1321 MD5).

// Big-endian words of the padded message, as SHA-1 wants them.
function sha1Words(bytes) {
    var n = bytes.length, words = [], i;
    var total = ((n + 8) >> 6) + 1 << 4;
    for (i = 0; i < total; i++) words[i] = 0;
    for (i = 0; i < n; i++) words[i >> 2] |= (bytes.charCodeAt(i) & 0xFF) << (24 - (i & 3) * 8);
    words[n >> 2] |= 0x80 << (24 - (n & 3) * 8);
    words[total - 1] = (n * 8) & 0xFFFFFFFF;
    words[total - 2] = Math.floor(n / 0x20000000);
    return words;
}

function sha1Script(bytes) {
    bytes = String(bytes);
    var x = sha1Words(bytes), w = new Array(80);
    var h0 = 0x67452301, h1 = 0xEFCDAB89 | 0, h2 = 0x98BADCFE | 0, h3 = 0x10325476, h4 = 0xC3D2E1F0 | 0;
    for (var blk = 0; blk < x.length; blk += 16) {
        var a = h0, b = h1, c = h2, d = h3, e = h4, t, j;
        for (j = 0; j < 16; j++) w[j] = x[blk + j];
        for (j = 16; j < 80; j++) {
            t = w[j - 3] ^ w[j - 8] ^ w[j - 14] ^ w[j - 16];
            w[j] = (t << 1) | (t >>> 31);
        }
        for (j = 0; j < 20; j++) {
            t = (((a << 5) | (a >>> 27)) + ((b & c) | (~b & d)) + e + w[j] + 0x5A827999) | 0;
            e = d; d = c; c = (b << 30) | (b >>> 2); b = a; a = t;
        }
        for (; j < 40; j++) {
            t = (((a << 5) | (a >>> 27)) + (b ^ c ^ d) + e + w[j] + 0x6ED9EBA1) | 0;
            e = d; d = c; c = (b << 30) | (b >>> 2); b = a; a = t;
        }
        for (; j < 60; j++) {
            t = (((a << 5) | (a >>> 27)) + ((b & c) | (b & d) | (c & d)) + e + w[j] - 0x70E44324) | 0;
            e = d; d = c; c = (b << 30) | (b >>> 2); b = a; a = t;
        }
        for (; j < 80; j++) {
            t = (((a << 5) | (a >>> 27)) + (b ^ c ^ d) + e + w[j] - 0x359D3E2A) | 0;
            e = d; d = c; c = (b << 30) | (b >>> 2); b = a; a = t;
        }
        h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0; h4 = (h4 + e) | 0;
    }
    return wordHex(h0) + wordHex(h1) + wordHex(h2) + wordHex(h3) + wordHex(h4);
}

var md5Shifts = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
var md5Table = (function () {
    var t = [];
    for (var i = 0; i < 64; i++) t[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) | 0;
    return t;
})();

// The digest as 16 bytes.
function md5Script(bytes) {
    bytes = String(bytes);
    var n = bytes.length, total = ((n + 8) >> 6) + 1 << 4, x = [], i;
    for (i = 0; i < total; i++) x[i] = 0;
    for (i = 0; i < n; i++) x[i >> 2] |= (bytes.charCodeAt(i) & 0xFF) << ((i & 3) * 8);
    x[n >> 2] |= 0x80 << ((n & 3) * 8);
    x[total - 2] = (n * 8) & 0xFFFFFFFF;
    x[total - 1] = Math.floor(n / 0x20000000);
    var a0 = 0x67452301, b0 = 0xEFCDAB89 | 0, c0 = 0x98BADCFE | 0, d0 = 0x10325476;
    for (var blk = 0; blk < total; blk += 16) {
        var a = a0, b = b0, c = c0, d = d0;
        for (i = 0; i < 64; i++) {
            var f, g, r = i >> 4;
            if (r == 0) { f = (b & c) | (~b & d); g = i; }
            else if (r == 1) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
            else if (r == 2) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
            else { f = c ^ (b | ~d); g = (7 * i) & 15; }
            var s = md5Shifts[(r << 2) | (i & 3)];
            var t = (a + f + md5Table[i] + x[blk + g]) | 0;
            a = d; d = c; c = b;
            b = (b + ((t << s) | (t >>> (32 - s)))) | 0;
        }
        a0 = (a0 + a) | 0; b0 = (b0 + b) | 0; c0 = (c0 + c) | 0; d0 = (d0 + d) | 0;
    }
    var out = [], h = [a0, b0, c0, d0];
    for (i = 0; i < 4; i++)
        out.push(String.fromCharCode(h[i] & 0xFF, (h[i] >>> 8) & 0xFF, (h[i] >>> 16) & 0xFF, (h[i] >>> 24) & 0xFF));
    return out.join('');
}

function hexToBytes(h) {
    var out = [];
    for (var i = 0; i < h.length; i += 2) out.push(String.fromCharCode(parseInt(h.substr(i, 2), 16)));
    return out.join('');
}

function hmacScript(key, bytes) {
    if (key.length > 64) key = hexToBytes(sha1Script(key));
    var ipad = [], opad = [];
    for (var i = 0; i < 64; i++) {
        var k = i < key.length ? key.charCodeAt(i) & 0xFF : 0;
        ipad.push(String.fromCharCode(k ^ 0x36));
        opad.push(String.fromCharCode(k ^ 0x5C));
    }
    var inner = hexToBytes(sha1Script(ipad.join('') + bytes));
    return sha1Script(opad.join('') + inner);
}

var SHA1 = {
    encode: function (bytes) {
        return hasNativeDigest ? bytesToHex(System.digest('sha1', String(bytes))) : sha1Script(bytes);
    },
    scriptEncode: sha1Script
};

var MD5 = {
    encode: function (bytes, length) {
        bytes = String(bytes);
        if (length !== undefined && length !== null) bytes = bytes.substr(0, length);
        return hasNativeDigest ? System.digest('md5', bytes) : md5Script(bytes);
    },
    encode_hex: function (bytes, length) {
        return bytesToHex(MD5.encode(bytes, length));
    },
    scriptEncode: md5Script
};

var HMAC = {
    // HMAC-SHA1; false when the key is not text.
    encode: function (key, bytes) {
        if (typeof key != 'string') return false;
        bytes = String(bytes);
        return hasNativeDigest ? bytesToHex(System.digest('sha1', bytes, key)) : hmacScript(key, bytes);
    },
    scriptEncode: function (key, bytes) {
        if (typeof key != 'string') return false;
        return hmacScript(key, String(bytes));
    }
};

// ---------------------------------------------------------------------------
// Corrected Block TEA (xxtea) over UTF-8 text, giving Base64 text.

function teaWords(bytes) {
    var n = Math.max(2, Math.ceil(bytes.length / 4)), v = [];
    for (var i = 0; i < n; i++) {
        v[i] = (bytes.charCodeAt(4 * i) & 0xFF) | ((bytes.charCodeAt(4 * i + 1) & 0xFF) << 8) |
            ((bytes.charCodeAt(4 * i + 2) & 0xFF) << 16) | ((bytes.charCodeAt(4 * i + 3) & 0xFF) << 24);
    }
    return v;
}

function teaBytes(v) {
    var out = [];
    for (var i = 0; i < v.length; i++)
        out.push(String.fromCharCode(v[i] & 0xFF, (v[i] >>> 8) & 0xFF, (v[i] >>> 16) & 0xFF, (v[i] >>> 24) & 0xFF));
    return out.join('');
}

function teaKey(key) {
    var k = Utf8.encode(String(key)).substr(0, 16);
    var w = teaWords(k);
    while (w.length < 4) w.push(0);
    return w.slice(0, 4);
}

var TEA_DELTA = 0x9E3779B9 | 0;

function xxteaEncipher(v, k) {
    var n = v.length, z = v[n - 1], y, sum = 0, e, p, q = Math.floor(6 + 52 / n), mx;
    while (q-- > 0) {
        sum = (sum + TEA_DELTA) | 0;
        e = (sum >>> 2) & 3;
        for (p = 0; p < n; p++) {
            y = v[(p + 1) % n];
            mx = (((z >>> 5) ^ (y << 2)) + ((y >>> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
            z = v[p] = (v[p] + mx) | 0;
        }
    }
    return v;
}

function xxteaDecipher(v, k) {
    var n = v.length, z, y = v[0], q = Math.floor(6 + 52 / n), sum = (q * TEA_DELTA) | 0, e, p, mx;
    while (sum != 0) {
        e = (sum >>> 2) & 3;
        for (p = n - 1; p >= 0; p--) {
            z = v[p > 0 ? p - 1 : n - 1];
            mx = (((z >>> 5) ^ (y << 2)) + ((y >>> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
            y = v[p] = (v[p] - mx) | 0;
        }
        sum = (sum - TEA_DELTA) | 0;
    }
    return v;
}

var Tea = {
    encrypt: function (text, key) {
        text = String(text);
        if (text === '') return '';
        return Base64.encode(teaBytes(xxteaEncipher(teaWords(Utf8.encode(text)), teaKey(key))));
    },
    decrypt: function (text, key) {
        text = String(text);
        if (text === '') return '';
        var bytes = Base64.decode(text);
        if (bytes.length < 8) return '';
        var plain = teaBytes(xxteaDecipher(teaWords(bytes), teaKey(key)));
        return Utf8.decode(plain.replace(/\0+$/, ''));
    },
    // The raw block cipher on 32-bit words, for checking against published vectors.
    encipherWords: function (words, keyWords) { return xxteaEncipher(words.slice(), keyWords); },
    decipherWords: function (words, keyWords) { return xxteaDecipher(words.slice(), keyWords); }
};

// ---------------------------------------------------------------------------

var URL = {
    encode: function (object) {
        if (object === undefined || object === null) return '';
        var pairs = [];
        for (var name in object) {
            var v = object[name], key = encodeURIComponent(name);
            if (typeof v == 'function') continue;
            if (Object.prototype.toString.call(v) === '[object Array]') {
                if (!v.length) pairs.push(key + '=');
                for (var i = 0; i < v.length; i++)
                    pairs.push(key + '=' + (v[i] === undefined || v[i] === null ? '' : encodeURIComponent(v[i])));
            } else if (v === undefined) {
                pairs.push(key + '=');
            } else if (typeof v == 'object') {
                // Objects, null among them, have no form value.
                continue;
            } else {
                pairs.push(key + '=' + encodeURIComponent(v));
            }
        }
        return pairs.join('&');
    },
    decode: function (text, overwrite) {
        var result = {};
        if (text === undefined || text === null || text === '') return result;
        var pairs = String(text).split('&');
        for (var i = 0; i < pairs.length; i++) {
            if (pairs[i] === '') continue;
            var eq = pairs[i].indexOf('=');
            var name = decodeURIComponent(eq < 0 ? pairs[i] : pairs[i].substr(0, eq));
            var value = eq < 0 ? '' : decodeURIComponent(pairs[i].substr(eq + 1));
            // Own members only: a name such as "constructor" or "__proto__"
            // is an ordinary member here.
            var has = Object.prototype.hasOwnProperty.call(result, name);
            if (has && !overwrite) {
                var old = result[name];
                value = Object.prototype.toString.call(old) === '[object Array]' ? old.concat([value]) : [old, value];
            }
            Object.defineProperty(result, name, { value: value, writable: true, enumerable: true, configurable: true });
        }
        return result;
    }
};

// ---------------------------------------------------------------------------

var MessageKey = {
    encode: function (value) {
        var v = value * 0x5DEECE66 + 11;
        return ((v & 0x7FFFFFFF) >> 1).toString(36).toUpperCase();
    }
};
