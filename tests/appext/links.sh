#!/bin/sh
# Symbolic links are never followed: File.removeDirectory removes links, not
# their targets, and File.unpack replaces a link at a target name.
#   links.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD=$1
SRC=$2
export KESTUN_TESTS="$SRC/tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_script() { "$BUILD/kestun" ${KESTUN_DEV_OPTION:-} -run "$@"; }

# Outside the trees: what must survive.
mkdir -p "$work/outside/dir"
printf 'keep' > "$work/outside/dir/precious"
printf 'keep' > "$work/outside/file"

t=$work/tree
mkdir -p "$t/real/nested"
printf 'x' > "$t/real/nested/f"
ln -s "$work/outside/dir" "$t/linkdir"
ln -s "$work/outside/dir" "$t/real/nested/linkdir"
ln -s "$work/outside/file" "$t/linkfile"
ln -s "$work/nowhere" "$t/dangling"
ln -s "$work/outside/dir" "$work/toplink"

mkdir -p "$work/unpack"
ln -s "$work/outside/file" "$work/unpack/a.txt"

APPEXT_WORK=$work run_script "$SRC/tests/appext/links.js"
