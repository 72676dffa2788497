#!/usr/bin/env bash
# The data service with 100 simulated UPSs: requests per second over
# loopback with 2 and with 50 connections (wrk, 5 s each) for
#  - getNodeData (public GET) with seven objects of every node;
#  - loadNodeData (POST with session cookie and form token) of every status
#    object of all 100 nodes.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
AGENT=$(cd "$(dirname "$0")/../tests/web" && pwd)/agent.sh
T=$(mktemp -d)
trap '"$AGENT" stop "$T/app"; rm -rf "$T"' EXIT
"$AGENT" prepare "$T/app" "$BUILD" 100
"$AGENT" start "$T/app"
read -r HTTP _ < "$T/app/ports"
URL=http://127.0.0.1:$HTTP

# Every node has published its readings once its first polls ran.
for _ in $(seq 100); do
  n=$(curl -s "$URL/server/data_srv.js?action=getNodeData&fieldSet=%5B%22System.PercentLoad%22%5D" | grep -o '"System.PercentLoad":[0-9]' | wc -l)
  [ "$n" -ge 100 ] && break
  sleep 0.3
done

# A session as the login page makes it: challenge, HMAC answer.
challenge=$(curl -s -X POST "$URL/server/user_srv.js?action=queryLoginChallenge" | sed 's/.*"challenge":"\([0-9a-f]*\)".*/\1/')
key=$(printf '%s' kamet | sha1sum | cut -d' ' -f1)
answer=$(printf '%s' "$challenge" | openssl dgst -sha1 -hmac "$key" | sed 's/.*= //')
session=$(curl -s -X POST -d "login=admin&password=$answer" "$URL/server/user_srv.js?action=loginUser" |
          sed 's/.*"sessionID":"\([0-9a-f]*\)".*/\1/')
nodes=$(printf '%%22SIM%04d%%22%%2C' $(seq 1 100) | sed 's/%2C$//')
cat > "$T/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "sessionID=$session"
wrk.body = "sessionID=$session&nodes=%5B$nodes%5D"
LUA

fields='%5B%22nodeID%22%2C%22System.Name%22%2C%22System.Status%22%2C%22UPS.PowerSummary.PresentStatus.ACPresent%22%2C%22UPS.PowerSummary.RemainingCapacity%22%2C%22UPS.PowerSummary.RunTimeToEmpty%22%2C%22System.PercentLoad%22%5D'
bytes=$(curl -s "$URL/server/data_srv.js?action=getNodeData&fieldSet=$fields" | wc -c)
pbytes=$(curl -s -X POST -b "sessionID=$session" -d "sessionID=$session&nodes=%5B$nodes%5D" "$URL/server/data_srv.js?action=loadNodeData" | wc -c)
for c in 2 50; do
  t=$((c < 2 ? 1 : 2))
  rps=$(wrk -t$t -c$c -d5s "$URL/server/data_srv.js?action=getNodeData&fieldSet=$fields" | awk '/Requests\/sec/ {print $2}')
  echo "getNodeData, 100 nodes x 7 objects ($bytes bytes), $c connections: $rps requests/s"
  rps=$(wrk -t$t -c$c -d5s -s "$T/post.lua" "$URL/server/data_srv.js?action=loadNodeData" | awk '/Requests\/sec/ {print $2}')
  echo "loadNodeData, 100 nodes, every object ($pbytes bytes), $c connections: $rps requests/s"
done
