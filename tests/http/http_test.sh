#!/usr/bin/env bash
# The web servers of a running agent, driven over loopback with curl and raw
# sockets: static files (disk, then archive) and If-Modified-Since, the error
# answers, server scripts with query, form, multipart and cookie fields, the
# request limits, slow clients while another client is served, the HTTPS
# certificate made at first start and reused, and the bind retries.
# usage: http_test.sh <build folder>
set -u
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
RAW="python3 $HERE/rawreq.py"
T=$(mktemp -d /tmp/kestun-http.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
pass=0 fail=0
ok() { pass=$((pass + 1)); }
ko() { fail=$((fail + 1)); echo "FAIL: $*"; }
expect() { if [ "$2" == "$3" ]; then ok; else ko "$1: got [$2], expected [$3]"; fi; }
contains() { case "$2" in *"$3"*) ok ;; *) ko "$1: [${2:0:400}] lacks [$3]" ;; esac; }
lacks() { case "$2" in *"$3"*) ko "$1: [${2:0:400}] holds [$3]" ;; *) ok ;; esac; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# wait_for FILE TEXT [tenths]: until a line with TEXT appears (20 s).
wait_for() {
  for _ in $(seq "${3:-200}"); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# make_app DIR HTTP HTTPS [keyPassword]: a copy of the agent with its test
# configuration (no broadcasts, no discovery) and the probe pages.
make_app() {
  mkdir -p "$1/bin" "$1/configs"
  cp "$BUILD/kestun" "$1/kestun"
  cp "$BUILD"/bin/*.so "$1/bin/"
  cp -r "$HERE/fixtures/html" "$1/html"
  cat > "$1/configs/config.js" <<EOF
({'httpServers': {'http': {'port': $2}, 'https': {'port': $3, 'keyPassword': "${4:-tavrel}"}},
  'xmlVARN': {'tcpMode': false, 'udpMode': false, 'discovery': false},
  'xmlProxy': {'tcpMode': false, 'udpMode': false}, 'nut': {'discovery': false},
  'snmp': {'discoveryV1': false, 'discoveryV3': false},
  'scan': {'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false},
  'udpServices': {'bindAddress': "127.0.0.1", 'notifyPort': 0, 'alarmPort': 0, 'announce': false}})
EOF
}

# start_agent DIR OUT: the agent in the foreground with traces.
start_agent() {
  (cd "$1" && exec ./kestun -start -debug > "$2" 2>&1) &
  pids+=($!)
  agent=$!
}

stop_agent() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

P=$(free_port)
PS=$(free_port)
A=$T/app
make_app "$A" "$P" "$PS"
start_agent "$A" "$T/agent.out"
main_agent=$agent
wait_for "$T/agent.out" "Web interface: http://localhost:$P/" || ko "HTTP server not announced"
wait_for "$T/agent.out" "Web interface: https://localhost:$PS/" || ko "HTTPS server not announced"
U=http://127.0.0.1:$P

# ---- static files ----
head=$(curl -s -D - -o "$T/body" "$U/")
contains "GET / status" "$head" "HTTP/1.0 200 OK"
contains "GET / type" "$head" "Content-Type: text/html; charset=utf-8"
contains "GET / server" "$head" "Server: kestun server"
expect "GET / body" "$(cat "$T/body")" "$(cat "$A/html/default.html")"
lm=$(printf '%s' "$head" | tr -d '\r' | sed -n 's/^Last-Modified: //p')
[[ "$lm" =~ ^[A-Z][a-z]{2},\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ GMT$ ]] && ok || ko "Last-Modified form [$lm]"
out=$(curl -s -i -H "If-Modified-Since: $lm" "$U/")
contains "If-Modified-Since equal" "$out" "HTTP/1.0 304 Unmodified"
# A file time with a fraction of a second still matches its whole-second date.
touch -d '2024-03-05 06:07:08.765' "$A/html/default.html"
out=$(curl -s -i -H "If-Modified-Since: Tue, 05 Mar 2024 06:07:08 GMT" "$U/")
contains "If-Modified-Since, fraction in file time" "$out" "HTTP/1.0 304 Unmodified"
out=$(curl -s -i -H "If-Modified-Since: Tue, 05 Mar 2024 06:07:07 GMT" "$U/")
contains "If-Modified-Since, other second" "$out" "HTTP/1.0 200 OK"
out=$(curl -s -i -H "If-Modified-Since: yesterday" "$U/")
contains "If-Modified-Since unreadable" "$out" "HTTP/1.0 200 OK"
# Bytes 0 to 255 come back as they are.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 300)' > "$A/html/bytes.png"
curl -s -o "$T/bytes" -D "$T/bytes.h" "$U/bytes.png"
cmp -s "$T/bytes" "$A/html/bytes.png" && ok || ko "binary file changed on the way"
contains "png type" "$(cat "$T/bytes.h")" "Content-Type: image/png"
# Not on disk: from the archive.
out=$(curl -s -i "$U/robots.txt")
contains "archive file" "$out" "Disallow: /"
contains "archive file type" "$out" "Content-Type: text/plain; charset=utf-8"
out=$(curl -s -i "$U/nothing.html")
contains "missing file" "$out" "HTTP/1.0 404 Not Found"
contains "missing file text" "$out" "Error 404 - File read error"
# A GET of a server script not marked to run gives its text.
expect "script as text" "$(curl -s "$U/server/echo_srv.js")" "$(cat "$A/html/server/echo_srv.js")"

# ---- refused paths and methods ----
for path in '/../configs/config.js' '/%2e%2e/configs/config.js' '/server/..%2f..%2fconfigs/config.js' \
            '/a\b.html' '/%5c..%5cconfigs' '/default.html%00.png' 'default.html' 'http://x/default.html'; do
  out=$(printf 'GET %s HTTP/1.0\r\n\r\n' "$path" | $RAW send "$P")
  contains "path $path" "$out" "HTTP/1.0 400 Bad Request"
  contains "path $path text" "$out" "Error 400 - Bad Request"
done
out=$(printf 'GET /defa\0ult.html HTTP/1.0\r\n\r\n' | $RAW send "$P")
contains "raw NUL in path" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'POST /server/%%2e%%2e/echo_srv.js HTTP/1.0\r\n\r\n' | $RAW send "$P")
contains "script path with .." "$out" "HTTP/1.0 400 Bad Request"
out=$(curl -s -i -X PUT "$U/")
contains "PUT" "$out" "HTTP/1.0 501 Not Implemented"
contains "PUT text" "$out" "Not Implemented"
out=$(curl -s -i -X DELETE "$U/default.html")
contains "DELETE" "$out" "HTTP/1.0 501 Not Implemented"
# A POST never runs a file that is not a server script.
out=$(curl -s -i -d x=1 "$U/default.html")
contains "POST to a page" "$out" "HTTP/1.0 405 Method Not Allowed"
# The debug tool's path serves nothing, whatever lies on disk.
for m in GET POST; do
  out=$(curl -s -i -X $m "$U/tools/debug.js")
  contains "debug tool $m" "$out" "HTTP/1.0 404 Not Found"
done
[ -e "$A/debug_ran" ] && ko "the debug tool ran" || ok

# ---- server scripts: fields ----
S=$U/server/echo_srv.js
# The probe script runs on POST (a GET gives its text).
C="curl -s -X POST"
json() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
out=$(curl -s -d 'a=1+2&b=%41&c=%zz&d' "$S?a=1+2&b=%41&e=%C3%A9")
expect "post a" "$(json 'd["post"]["a"]' <<< "$out")" "1 2"
expect "post b" "$(json 'd["post"]["b"]' <<< "$out")" "A"
expect "post bad escape" "$(json 'd["post"]["c"]' <<< "$out")" "%zz"
expect "post bare name" "$(json 'd["post"]["d"]' <<< "$out")" ""
expect "get a keeps +" "$(json 'd["get"]["a"]' <<< "$out")" "1+2"
expect "get b" "$(json 'd["get"]["b"]' <<< "$out")" "A"
expect "method" "$(json 'd["method"]' <<< "$out")" "POST"
# Header names neither replace parsed fields nor depend on case.
out=$($C -H 'fileName: /etc/passwd' -H 'get: x' -H 'X-Probe: One' -H 'x-PROBE: two' "$S?q=1")
expect "fileName kept" "$(json 'd["fileName"]' <<< "$out")" "/server/echo_srv.js"
expect "get kept" "$(json 'd["getType"]' <<< "$out")" "object"
expect "header by lower-case name" "$(json 'd["headers"]["filename"]' <<< "$out")" "/etc/passwd"
expect "repeated header joined" "$(json 'd["headers"]["x-probe"]' <<< "$out")" "One, two"
out=$($C -b 'sessionID=abc; theme = dark ;x=' "$S")
expect "cookies" "$(json 'd["cookies"]' <<< "$out")" "{'sessionID': 'abc', 'theme': 'dark', 'x': ''}"
out=$($C -b '__proto__=1; constructor=2' "$S")
expect "cookie names as own fields" "$(json 'sorted(d["cookies"].keys())' <<< "$out")" "['__proto__', 'constructor']"
# A multipart upload: file name sent as a full Windows path, raw bytes kept.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) + b"\r\n--x\r\n\r\n" + bytes(range(255, -1, -1)))' > "$T/upload.bin"
out=$(curl -s -F 'note=a note' -F "file=@$T/upload.bin;filename=C:\\Users\\Tom\\My Files\\report.bin" "$S")
expect "upload file name" "$(json 'd["post"]["file"]["filename"]' <<< "$out")" "report.bin"
expect "upload field name" "$(json 'd["post"]["file"]["name"]' <<< "$out")" "file"
expect "upload bytes" "$(json 'd["post"]["file"]["base64"]' <<< "$out")" "$(base64 -w0 "$T/upload.bin")"
expect "upload plain part" "$(json 'd["post"]["note"]' <<< "$out")" "a note"

# ---- server scripts: answers ----
out=$($C -i "$S?action=session")
contains "no cookie" "$out" "HTTP/1.0 403 Forbidden"
contains "no cookie text" "$out" "No sessionID cookie : You must be authenticated to do this action : /server/echo_srv.js?action=session."
out=$(curl -s -i -b sessionID=nope -d sessionID=nope "$S?action=session")
contains "no open session" "$out" "HTTP/1.0 403 Forbidden"
contains "no open session text" "$out" "No sessionID cookie : You must be authenticated"
out=$($C -i "$S?action=status&code=503")
contains "status beyond the table" "$out" "HTTP/1.0 503 Service Unavailable"
lacks "status only: no body" "$out" "Content-Length"
out=$($C -i "$S?action=status&code=299")
contains "status without a text" "$out" "HTTP/1.0 299 "
out=$($C -i "$S?action=header&value=a%0d%0aSet-Cookie:%20evil=1")
contains "header kept" "$out" "X-Good: ok"
lacks "CR LF value dropped" "$out" "X-Echo"
lacks "no injected line" "$out" "evil"
contains "repeated line" "$out" $'Set-Cookie: a=1\r\nSet-Cookie: b=2'
out=$($C -i "$S?action=header&value=plain")
contains "plain value sent" "$out" "X-Echo: plain"
$C "$S?action=unicode" -o "$T/uni"
expect "text above 255 in UTF-8" "$(od -An -tx1 "$T/uni" | tr -d ' \n')" "c3a9e282ac"
$C -i "$S?action=throw" > "$T/throw" 2>&1; rc=$?
expect "failing script: closed without answer" "$rc:$(wc -c < "$T/throw")" "52:0"
# A changed script is compiled again.
printf 'function (header, response) { return "one"; }\n' > "$A/html/server/ver_srv.js"
touch -d '2024-01-01 00:00:00' "$A/html/server/ver_srv.js"
expect "script first text" "$(curl -s -X POST "$U/server/ver_srv.js")" "one"
printf 'function (header, response) { return "two"; };\n' > "$A/html/server/ver_srv.js"
expect "script changed" "$(curl -s -X POST "$U/server/ver_srv.js")" "two"

# ---- request limits ----
long=$(head -c 9000 /dev/zero | tr '\0' a)
out=$(printf 'GET /%s HTTP/1.0\r\n\r\n' "$long" | $RAW send "$P")
contains "request line over 8 KiB" "$out" "HTTP/1.0 400 Bad Request"
out=$( { printf 'GET / HTTP/1.0\r\n'; for i in $(seq 101); do printf 'X-%d: 1\r\n' "$i"; done; printf '\r\n'; } | $RAW send "$P")
contains "101 header lines" "$out" "HTTP/1.0 400 Bad Request"
out=$( { printf 'GET / HTTP/1.0\r\n'; for i in $(seq 100); do printf 'X-%d: 1\r\n' "$i"; done; printf '\r\n'; } | $RAW send "$P")
contains "100 header lines" "$out" "HTTP/1.0 200 OK"
v=$(head -c 1000 /dev/zero | tr '\0' v)
out=$( { printf 'GET / HTTP/1.0\r\n'; for i in $(seq 40); do printf 'X-%d: %s\r\n' "$i" "$v"; done; printf '\r\n'; } | $RAW send "$P")
contains "header over 32 KiB" "$out" "HTTP/1.0 400 Bad Request"
# The body limits answer before any body byte is read.
out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1048577\r\n\r\n' | $RAW send "$P" keep)
contains "form over 1 MiB" "$out" "HTTP/1.0 413 Payload Too Large"
out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 16777217\r\n\r\n' | $RAW send "$P" keep)
contains "upload over 16 MiB" "$out" "HTTP/1.0 413 Payload Too Large"
head -c 3000000 /dev/urandom > "$T/big.bin"
out=$(curl -s -F "file=@$T/big.bin" "$S")
expect "3 MB upload" "$(json 'd["post"]["file"]["length"]' <<< "$out")" "3000000"
for cl in abc -1 1e3 '5, 6'; do
  out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nContent-Length: %s\r\n\r\nhello' "$cl" | $RAW send "$P")
  contains "Content-Length [$cl]" "$out" "HTTP/1.0 400 Bad Request"
done
out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!' | $RAW send "$P")
contains "two Content-Lengths" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nContent-Length: 100\r\n\r\nshort' | $RAW send "$P")
contains "body shorter than announced" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'POST /server/echo_srv.js HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n' | $RAW send "$P")
contains "chunked body" "$out" "HTTP/1.0 501 Not Implemented"
out=$(printf 'GET / HTTP/1.0\r\nX-A: a\rX-B: b\r\n\r\n' | $RAW send "$P")
contains "CR inside a header value" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'GET / HTTP/1.0\r\nX-A: a\0b\r\n\r\n' | $RAW send "$P")
contains "NUL inside a header value" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'GET / HTTP/1.0\r\nX-A: a\r\n folded: b\r\n\r\n' | $RAW send "$P")
contains "folded header line" "$out" "HTTP/1.0 400 Bad Request"
out=$(printf 'GET / HTTP/1.0\nHost: x\n\n' | $RAW send "$P")
contains "LF line ends" "$out" "HTTP/1.0 200 OK"
out=$(printf '\r\n\r\n' | $RAW send "$P")
expect "no request line: closed without answer" "$out" ""

# ---- slow clients while another is served ----
$RAW slow "$P" 40 > "$T/slow.out" &
slow=$!
pids+=($slow)
wait_for "$T/slow.out" holding
sleep 0.5
served=0
for i in $(seq 5); do
  [ "$(curl -s --max-time 4 "$U/robots.txt")" == $'User-agent: *\nDisallow: /' ] && served=$((served + 1))
done
expect "served while 40 clients hold connections" "$served" 5
out=$(curl -sk --max-time 4 "https://127.0.0.1:$PS/robots.txt")
contains "HTTPS served meanwhile" "$out" "Disallow: /"

# The bind retries: a second agent on the same ports gives up on both and
# runs on, while the slow clients wait for their time-out.
B=$T/second
make_app "$B" "$P" "$PS"
start_agent "$B" "$T/second.out"
second=$agent
wait_for "$T/second.out" "Unable to open port $P - Another application might be using it." 250 && ok ||
  ko "second agent: no port-in-use trace"
wait_for "$T/second.out" "Unable to open port $PS - Another application" 50 && ok || ko "second agent: HTTPS port"
kill -0 "$second" 2>/dev/null && ok || ko "second agent ended"
stop_agent "$second"

wait "$slow"
expect "slow clients closed by the server" "$(tail -1 "$T/slow.out")" "closed 40 of 40"
expect "served after the slow clients" "$(curl -s --max-time 4 "$U/robots.txt")" $'User-agent: *\nDisallow: /'

# ---- the certificate ----
mode=$(stat -c %a "$A/bin/key.pem")
expect "key mode" "$mode" 600
subject=$(openssl x509 -in "$A/bin/cert.pem" -noout -subject 2>&1)
contains "certificate readable" "$subject" "Certificate Autority"
openssl rsa -in "$A/bin/key.pem" -passin pass:tavrel -check -noout > /dev/null 2>&1 && ok ||
  ko "key not readable with the configured pass phrase"
openssl rsa -in "$A/bin/key.pem" -passin pass:wrong -noout > /dev/null 2>&1 && ko "key not protected" || ok
fp=$(openssl x509 -in "$A/bin/cert.pem" -noout -fingerprint -sha256)
served_fp=$(openssl s_client -connect "127.0.0.1:$PS" < /dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256)
expect "served certificate" "$served_fp" "$fp"
stop_agent "$main_agent"
contains "agent stopped" "$(cat "$T/agent.out")" "Agent stopped"
# A second start reuses both files.
keysum=$(sha256sum < "$A/bin/key.pem")
start_agent "$A" "$T/agent2.out"
wait_for "$T/agent2.out" "Web interface: https://localhost:$PS/" || ko "restart: HTTPS not announced"
expect "certificate reused" "$(openssl x509 -in "$A/bin/cert.pem" -noout -fingerprint -sha256)" "$fp"
expect "key reused" "$(sha256sum < "$A/bin/key.pem")" "$keysum"
lacks "no new certificate" "$(cat "$T/agent2.out")" "SSL certificate created"
stop_agent "$agent"
# A certificate that cannot be made is said so; HTTP runs on.
rm "$A/bin/cert.pem"
sed -i 's/"tavrel"/"another"/' "$A/configs/config.js"
start_agent "$A" "$T/agent3.out"
wait_for "$T/agent3.out" "Web interface: http://localhost:$P/" || ko "no certificate: HTTP not started"
wait_for "$T/agent3.out" "HTTPS-Server not started: no certificate" || ko "no certificate: not said"
lacks "no certificate: not a port in use" "$(cat "$T/agent3.out")" "Another application"
contains "no certificate: HTTP served" "$(curl -s --max-time 4 "$U/robots.txt")" "Disallow"
stop_agent "$agent"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
