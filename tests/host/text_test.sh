#!/bin/sh
# Text from and to the system is byte for byte: names made outside are
# listed and opened by their bytes, names made by a script reach the disk as
# those bytes (a character above U+FFFF in UTF-8), and argv and envp keep
# their bytes.
#   text_test.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD=$1
SRC=$2
export KESTUN_TESTS="$SRC/tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Made outside: a leading 0xFF byte, a Latin-1 name, UTF-8 of U+1F600.
printf 'ff' > "$work/$(printf '\377\376lead')"
printf 'latin' > "$work/$(printf 'caf\351')"
printf 'smile' > "$work/$(printf '\360\237\230\200.txt')"

KESTUN_TEXT_DIR=$work KESTUN_TEXT_ENV=$(printf '\377env \303\251') \
  "$BUILD/kestun" ${KESTUN_DEV_OPTION:-} -run "$SRC/tests/host/text_test.js" \
  "$(printf 'caf\351')" "$(printf '\303\251t\303\251')"

# Made by the script: exactly these bytes on disk.
status=0
for name in 'new-\377' 'new-caf\351' 'new-\360\237\230\200' 'new-bytes-\360\237\230\200'; do
  path=$work/$(printf "$name")
  if [ ! -f "$path" ]; then
    echo "FAIL the script's file $name is not on disk under those bytes"
    status=1
  fi
done
[ "$status" = 0 ] && echo "names on disk: ok"
exit $status
