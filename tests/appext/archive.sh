#!/bin/sh
# File.createAFS against the build's packer (same files, times and modules
# must give the same bytes), and a package made by File.createPackage that
# runs its own scripts/autorun.js.
#   archive.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD=$1
SRC=$2
export KESTUN_TESTS="$SRC/tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_script() { "$BUILD/kestun" ${KESTUN_DEV_OPTION:-} -run "$@"; }

root=$work/root
mkdir -p "$root/app/sub/deep" "$root/app/.git" "$root/app/zdir"
printf 'var one = 1;\n' > "$root/app/a.js"
: > "$root/app/empty"
printf "quoted" > "$root/app/it's here.txt"
printf 'accent' > "$root/app/caf$(printf '\303\251').txt"
printf 'tab' > "$root/app/tab$(printf '\t')name"
head -c 5000 /dev/urandom > "$root/app/sub/b.bin"
printf 'deep' > "$root/app/sub/deep/z.js"
printf 'x' > "$root/app/zdir/last"
printf 'skipped' > "$root/app/.hidden"
printf 'skipped' > "$root/app/.git/config"
find "$root" -exec touch -h -d '2024-05-06 07:08:09' {} +
touch -d '2001-02-03 04:05:06' "$root/app/sub/b.bin"

: > "$work/nohost"
"$BUILD/afs-pack" --host "$work/nohost" --out "$work/packer.afs" \
    --tree "$root" app kestun --dir "$root/app/sub" bin bin --tree "$SRC" scripts kestun >/dev/null

APPEXT_ROOT=$root APPEXT_WORK=$work APPEXT_SRC=$SRC run_script "$SRC/tests/appext/archive_build.js"

if ! cmp "$work/packer.afs" "$work/script.afs"; then
    echo "FAIL createAFS and the packer differ"
    exit 1
fi

# The package runs from its own folder, which the host makes current.
chmod +x "$work/pkg/package"
expect() {
    out=$(cd / && "$work/pkg/package" one two)
    if [ "$out" != "$1" ]; then
        printf 'FAIL package output:\n%s\nexpected:\n%s\n' "$out" "$1"
        exit 1
    fi
}
expect "package ran: 3 arguments, scripts/autorun.js from the archive
get: archive|archive"
# A file on disk wins over the archive entry, except in "AFS" mode.
printf 'disk' > "$work/pkg/data.txt"
expect "package ran: 3 arguments, scripts/autorun.js from the archive
get: disk|archive"
echo "archive and package: ok"
