#!/usr/bin/env bash
# The web client in headless Chromium: first paint of the overview after
# login and bytes loaded, the agent's CPU share with five open overviews,
# the page's heap over a run of live updates (CLIENT_BENCH_MINUTES, 3).
set -eu
exec python3 "$(dirname "$0")/client_bench.py" "${1:-build}" "${CLIENT_BENCH_MINUTES:-3}"
