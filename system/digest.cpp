// Message digests and HMAC for the codecs, backed by OpenSSL: the script
// forms are several times slower on the same data.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "host/bytes.h"
#include "host/engine.h"
#include "system/system.h"

namespace kst {

// Hashes the data with sha1, md5 or sha256, or computes an HMAC with that hash when a key other
// than undefined or null is given, and returns the raw digest bytes (20 for sha1, 16 for md5, 32
// for sha256).
KST_NATIVE(sys_digest) {
    (void)self;
    requireArgs(host_api(), cx, argc, 2, "System.digest(<algorithm>, <data>[, <key>])");
    std::string name = get_text(cx, real_index(cx, argv[0]));
    const EVP_MD *md = nullptr;
    if (name == "sha1")
        md = EVP_sha1();
    else if (name == "md5")
        md = EVP_md5();
    else if (name == "sha256")
        md = EVP_sha256();
    // Names are matched exactly, so "SHA1" throws here before the data is read.
    if (!md) throw_error(cx, "System.digest: unknown algorithm '" + name + "'");
    std::string data = get_bytes(cx, real_index(cx, argv[1]));
    bool keyed = argc > 2 && argv[2] != KST_VOID && argv[2] != KST_NULL;
    std::string key = keyed ? get_bytes(cx, real_index(cx, argv[2])) : std::string();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    bool ok;
    {
        // Key and data are copied into std::strings before this point, so the hashing inside the
        // gap touches nothing of the engine.
        RequestGap gap(cx);
        if (keyed)
            ok = HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
                      data.size(), out, &len) != nullptr;
        else
            ok = EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) == 1;
    }
    if (!ok) throw_error(cx, "System.digest: " + name + " failed");
    push_bytes(cx, reinterpret_cast<const char *>(out), len);
    *rval = duk_get_top_index(cx);
    return 1;
}

} // namespace kst
