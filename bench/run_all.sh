#!/usr/bin/env bash
# Runs every benchmark script; each prints its own figures.
cd "$(dirname "$0")/.."
for b in bench/*_bench.sh; do
  echo "== $b"
  bash "$b" build || echo "(failed: $b)"
done
