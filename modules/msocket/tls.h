// TLS contexts, peer checks and self-signed certificates for the socket module.
// Nothing here touches the engine; errors come back as text.
#ifndef KESTUN_MSOCKET_TLS_H
#define KESTUN_MSOCKET_TLS_H

#include <openssl/ssl.h>

#include <string>

namespace kstmod {

// Server context from a PEM certificate file and a PEM key file (encrypted
// keys need `password`).
SSL_CTX *serverContext(const std::string &certFile, const std::string &keyFile,
                       const std::string &password, std::string *err);

// Client context. Without caFile the peer is not verified (network cards
// carry self-signed certificates); with it the chain must lead to one of the
// file's certificates.
SSL_CTX *clientContext(const std::string &caFile, std::string *err);

// Server name indication and, when verifying, the name or address to match.
void prepareClient(SSL *ssl, const std::string &host, bool verifyName);

// SHA-256 fingerprint in lower-case hex without separators, or "" when the
// text is not one (colons, spaces and either case are accepted).
std::string normalizeFingerprint(const std::string &text);
// SHA-256 of the first certificate of a PEM file, lower-case hex.
bool fileFingerprint(const std::string &certFile, std::string *hex, std::string *err);
bool peerMatches(SSL *ssl, const std::string &fingerprint, std::string *err);

struct CertRequest {
    std::string keyFile, password, outputFile, cn, o, ou;
    long long serial = 1;
    long notBefore = 0, notAfter = 0;   // seconds from now
};
// Writes a self-signed certificate for the key to outputFile; a missing key
// file is made first (RSA 2048, mode 0600, encrypted when a password is set).
bool makeCertificate(const CertRequest &req, std::string *pem, std::string *err);

std::string sslErrorText(const char *what);

} // namespace kstmod

#endif
