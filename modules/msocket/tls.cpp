/*
 * Builds OpenSSL server and client contexts, checks peers by host name, address or SHA-256
 * fingerprint, and makes self-signed certificates, returning every failure as text through an err
 * out-parameter. sslErrorText reads the OpenSSL error queue, so the builders clear it first.
 * readKey and its pass-phrase callback load keys for both serverContext and makeCertificate.
 * makeCertificate creates a missing key with createKey, signs with that same key and writes the
 * PEM beside the target before renaming it. Returned contexts belong to the caller, and
 * prepareClient must run on each SSL before its handshake.
 */
#include "tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kstmod {

// Only the earliest queued error is appended, then the whole queue is cleared so the next message
// starts fresh; with nothing queued the result is just `what`.
std::string sslErrorText(const char *what) {
    std::string out = what;
    unsigned long code = ERR_get_error();
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        out += ": ";
        out += buf;
    }
    ERR_clear_error();
    return out;
}

// Gives the key's pass phrase to OpenSSL; never lets it prompt a terminal.
static int passwordCallback(char *buf, int size, int, void *u) {
    const std::string *pw = static_cast<const std::string *>(u);
    // Returning 0 makes the read fail instead of prompting, so an encrypted key with no password,
    // or one of `size` bytes or more, fails to load.
    if (!pw || pw->empty() || int(pw->size()) >= size) return 0;
    memcpy(buf, pw->data(), pw->size());
    return int(pw->size());
}

static EVP_PKEY *readKey(const std::string &file, const std::string &password, std::string *err) {
    BIO *bio = BIO_new_file(file.c_str(), "r");
    if (!bio) {
        *err = sslErrorText(("Unable to read key file " + file).c_str());
        return nullptr;
    }
    // The cast only fits the callback's void pointer; passwordCallback only reads the string.
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, const_cast<std::string *>(&password));
    BIO_free(bio);
    if (!key) *err = sslErrorText(("Unable to load key " + file + " (wrong pass phrase?)").c_str());
    return key;
}

SSL_CTX *serverContext(const std::string &certFile, const std::string &keyFile,
                       const std::string &password, std::string *err) {
    // Cleared first so sslErrorText reports this call's failure, not a leftover one.
    ERR_clear_error();
    if (certFile.empty() || keyFile.empty()) {
        *err = "the cert and key properties must name the certificate and key files";
        return nullptr;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *err = sslErrorText("SSL_CTX_new");
        return nullptr;
    }
    EVP_PKEY *key = nullptr;
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        *err = sslErrorText(("Unable to load certificate " + certFile).c_str());
    } else if (!(key = readKey(keyFile, password, err))) {
        // err set
    } else if (SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        *err = sslErrorText("The key does not match the certificate");
    } else {
        // SSL_CTX_use_PrivateKey keeps its own reference, so the local one is released on success
        // as on failure.
        EVP_PKEY_free(key);
        // Partial writes let SSL_write return after sending part of a buffer, and a moving buffer
        // allows the retry to pass a different pointer holding the same bytes.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return ctx;
    }
    // Reached on any failure; key may still be null here, which EVP_PKEY_free ignores.
    EVP_PKEY_free(key);
    SSL_CTX_free(ctx);
    return nullptr;
}

SSL_CTX *clientContext(const std::string &caFile, std::string *err) {
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        *err = sslErrorText("SSL_CTX_new");
        return nullptr;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (caFile.empty()) {
        // Any certificate is accepted here; peerMatches can still pin one by fingerprint.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
            *err = sslErrorText(("Unable to load CA file " + caFile).c_str());
            SSL_CTX_free(ctx);
            return nullptr;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

// 16 bytes holds an IPv6 address, the larger of the two forms.
static bool isAddress(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void prepareClient(SSL *ssl, const std::string &host, bool verifyName) {
    bool addr = isAddress(host);
    // Server name indication carries host names only, never address literals.
    if (!addr && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (!verifyName || host.empty()) return;
    // Addresses are matched against the certificate's IP entries, names against its DNS names.
    if (addr)
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    else
        SSL_set1_host(ssl, host.c_str());
}

// For example "AB:cd 01…" becomes "abcd01…"; any other character, or a length other than 64 hex
// digits (32 bytes), gives "".
std::string normalizeFingerprint(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!isxdigit((unsigned char)c)) return "";
        out += char(tolower((unsigned char)c));
    }
    return out.size() == 64 ? out : "";
}

// Each digest byte becomes two lower-case digits (0x3f gives "3f"), the same form
// normalizeFingerprint yields, so the two compare directly; failure returns "".
static std::string digestHex(X509 *cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::string hex;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return hex;
    static const char *digits = "0123456789abcdef";
    for (unsigned i = 0; i < len; i++) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

bool fileFingerprint(const std::string &certFile, std::string *hex, std::string *err) {
    BIO *bio = BIO_new_file(certFile.c_str(), "r");
    // Only the first certificate in the file is read.
    X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) {
        *err = sslErrorText(("Unable to read certificate " + certFile).c_str());
        return false;
    }
    *hex = digestHex(cert);
    X509_free(cert);
    return !hex->empty();
}

bool peerMatches(SSL *ssl, const std::string &fingerprint, std::string *err) {
    // The get1 call returns a new reference, released below.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        *err = "the peer sent no certificate";
        return false;
    }
    std::string hex = digestHex(cert);
    X509_free(cert);
    // fingerprint must already be normalized; an empty digest never matches.
    if (!hex.empty() && hex == fingerprint) return true;
    *err = "peer certificate fingerprint " + hex + " does not match the expected one";
    return false;
}

// Makes a missing key file: RSA 2048, readable by the owner only.
static EVP_PKEY *createKey(const std::string &file, const std::string &password, std::string *err) {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    if (!key) {
        *err = sslErrorText("RSA key generation");
        return nullptr;
    }
    // O_EXCL refuses an existing path, so a key that appears after the access check is never
    // overwritten.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = "Unable to create key file " + file + ": " + strerror(errno);
        EVP_PKEY_free(key);
        return nullptr;
    }
    // BIO_CLOSE makes freeing the BIO close fd; without a BIO the descriptor is closed directly.
    BIO *bio = BIO_new_fd(fd, BIO_CLOSE);
    // Without a password the key is written unencrypted.
    const EVP_CIPHER *cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    bool ok = bio && PEM_write_bio_PrivateKey(bio, key, cipher,
                                               (unsigned char *)password.data(), int(password.size()),
                                               nullptr, nullptr) == 1;
    if (bio) BIO_free(bio); else close(fd);
    if (!ok) {
        *err = sslErrorText(("Unable to write key file " + file).c_str());
        // The partial file is removed so the next call creates the key again instead of failing to
        // read it.
        unlink(file.c_str());
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

// Subject and issuer are both the certificate itself, as it is self-signed; the "hash" key
// identifier takes the key from the subject side.
static bool addExt(X509 *cert, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

static bool addName(X509_NAME *name, const char *field, const std::string &value) {
    // Empty fields are skipped, so a request with no cn, o or ou gets an empty subject.
    if (value.empty()) return true;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      (const unsigned char *)value.data(), int(value.size()), -1, 0) == 1;
}

// A subject alternative name for the common name when it is a plain host
// name or address (browsers look only there).
static std::string altName(const std::string &cn) {
    if (cn.empty()) return "";
    if (isAddress(cn)) return "IP:" + cn;
    for (char c : cn)
        if (!(isalnum((unsigned char)c) || c == '-' || c == '.' || c == '_')) return "";
    return "DNS:" + cn;
}

bool makeCertificate(const CertRequest &req, std::string *pem, std::string *err) {
    ERR_clear_error();
    if (req.keyFile.empty() || req.outputFile.empty()) {
        *err = "keyFile and outputFile are required";
        return false;
    }
    // An existing key file is loaded with the password; otherwise a new key is created.
    EVP_PKEY *key = access(req.keyFile.c_str(), F_OK) == 0 ? readKey(req.keyFile, req.password, err)
                                                            : createKey(req.keyFile, req.password, err);
    if (!key) return false;
    // From here the key and the certificate are freed on every return.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> keyHold(key, EVP_PKEY_free);
    X509 *cert = X509_new();
    std::unique_ptr<X509, void (*)(X509 *)> certHold(cert, X509_free);
    X509_NAME *name = X509_get_subject_name(cert);
    std::string alt = altName(req.cn);
    // Version value 2 means X.509 v3. The chain stops at the first failure. Validity offsets are
    // seconds from now, so notAfter 31536000 gives 365 days.
    bool ok = cert && X509_set_version(cert, 2) == 1 &&
              ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), req.serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert), req.notBefore) &&
              X509_gmtime_adj(X509_getm_notAfter(cert), req.notAfter) &&
              X509_set_pubkey(cert, key) == 1 &&
              addName(name, "CN", req.cn) && addName(name, "O", req.o) && addName(name, "OU", req.ou) &&
              X509_set_issuer_name(cert, name) == 1 &&
              addExt(cert, NID_basic_constraints, "critical,CA:FALSE") &&
              addExt(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
              addExt(cert, NID_ext_key_usage, "serverAuth") &&
              addExt(cert, NID_subject_key_identifier, "hash") &&
              (alt.empty() || addExt(cert, NID_subject_alt_name, alt)) &&
              X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        *err = sslErrorText("Unable to build the certificate");
        return false;
    }
    BIO *mem = BIO_new(BIO_s_mem());
    if (!mem || PEM_write_bio_X509(mem, cert) != 1) {
        BIO_free(mem);
        *err = sslErrorText("Unable to encode the certificate");
        return false;
    }
    char *data = nullptr;
    // Memory BIO data is not NUL-terminated, so the returned length bounds the copy.
    long len = BIO_get_mem_data(mem, &data);
    pem->assign(data, size_t(len));
    BIO_free(mem);
    // Write beside, then rename: a half-written certificate never stays.
    std::string tmp = req.outputFile + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    bool written = f && fwrite(pem->data(), 1, pem->size(), f) == pem->size();
    // A failing fclose counts as a failed write, since buffered bytes may only be flushed there.
    if (f && fclose(f) != 0) written = false;
    // The rename puts the finished file in place in one step, so outputFile holds either its old
    // content or the whole new certificate.
    if (!written || rename(tmp.c_str(), req.outputFile.c_str()) != 0) {
        *err = "Unable to write " + req.outputFile + ": " + strerror(errno);
        // pem still holds the certificate text even though writing failed.
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace kstmod
