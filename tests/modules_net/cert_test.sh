#!/bin/sh
# Checks a certificate made by Socket.createSSLCertificate with openssl.
# Usage: cert_test.sh <kestun executable>
. "$(dirname "$0")/../script/developer.sh"
set -u
KESTUN=$1
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
export CERT_DIR=$DIR
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
fails=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fails=$((fails + 1)); }
expect() { if grep -q -- "$2" "$DIR/text"; then ok "$1"; else bad "$1: no '$2'"; fi; }

out=$("$KESTUN" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/modules_net/cert_make.js")
rc=$?
echo "$out"
[ $rc -eq 0 ] || bad "script part"

openssl x509 -in "$DIR/cert.pem" -noout -text > "$DIR/text" || bad "openssl reads the certificate"
expect "subject CN" "CN *= *agent.example.test"
expect "subject O" "O *= *Maker"
expect "subject OU" "OU *= *Maker Certificate Autority"
expect "self-signed: issuer is the subject" "Issuer: .*CN *= *agent.example.test"
expect "serial number" "Serial Number: 1700000000 "
expect "signature" "sha256WithRSAEncryption"
expect "name in subjectAltName" "DNS:agent.example.test"
expect "version 3" "Version: 3"

# Valid from now for five years of 365 days.
start=$(date -d "$(openssl x509 -in "$DIR/cert.pem" -noout -startdate | cut -d= -f2)" +%s)
end=$(date -d "$(openssl x509 -in "$DIR/cert.pem" -noout -enddate | cut -d= -f2)" +%s)
now=$(date +%s)
[ $((now - start)) -ge 0 ] && [ $((now - start)) -lt 600 ] && ok "starts now" || bad "starts now ($start vs $now)"
[ $((end - start)) -eq 157680000 ] && ok "five years" || bad "validity $((end - start)) s"

# The key was made for us: owner-only, encrypted with the pass phrase, and
# it is the certificate's key.
mode=$(stat -c %a "$DIR/key.pem")
[ "$mode" = 600 ] && ok "key mode 600" || bad "key mode $mode"
grep -q "ENCRYPTED" "$DIR/key.pem" && ok "key encrypted" || bad "key not encrypted"
if openssl pkey -in "$DIR/key.pem" -passin pass:phrase -pubout > "$DIR/k.pub" 2>/dev/null; then
    openssl x509 -in "$DIR/cert.pem" -noout -pubkey > "$DIR/c.pub"
    cmp -s "$DIR/k.pub" "$DIR/c.pub" && ok "certificate carries the key" || bad "public keys differ"
else
    bad "key opens with the pass phrase"
fi
openssl pkey -in "$DIR/key.pem" -passin pass:wrong -noout 2>/dev/null && bad "wrong pass phrase accepted" || ok "wrong pass phrase refused"

fp=$(openssl x509 -in "$DIR/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2 | tr -d : | tr A-F a-f)
echo "$out" | grep -q "FINGERPRINT $fp" && ok "fingerprint matches openssl" || bad "fingerprint differs from $fp"
openssl x509 -in "$DIR/cert2.pem" -noout -serial | grep -q "serial=07" && ok "second certificate" || bad "second certificate"

echo "$fails failed"
[ $fails -eq 0 ]
