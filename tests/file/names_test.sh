#!/bin/sh
# File names as the system's bytes: the shell makes files whose names start
# with byte 0xFF, hold a Latin-1 byte and a character above U+FFFF (UTF-8);
# the script lists, reads and makes them again, and the shell compares the
# bytes of the names it made.
#   names_test.sh BUILD_DIR TEST_DIR
set -e
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/given" "$work/made"
printf 'ff' > "$work/given/$(printf '\377start')"
printf 'latin' > "$work/given/$(printf 'caf\351')"
printf 'astral' > "$work/given/$(printf '\360\237\230\200.txt')"
KESTUN_NAMES="$work" "$build/kestun" $KESTUN_DEV_OPTION -run "$here/names_test.js"
given=$(cd "$work/given" && ls | od -An -tx1)
made=$(cd "$work/made" && ls | od -An -tx1)
if [ "$given" != "$made" ]; then
    echo "names made differ from the names given:"
    echo "$given"
    echo "$made"
    exit 1
fi
echo "names on disk: same bytes"
