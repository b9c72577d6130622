#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets there: the binary
# runs from bin/ and resizes a small RAW file exactly as the build tree's binary does, and
# the manual pages (Rezomat.1.gz, RezomatBatch.1.gz) in share/man/man1 render without a single
# warning.
# Usage: install_test.sh CMAKE_COMMAND BUILD_DIR
set -euo pipefail
cmake_command=$1
build_dir=$(cd "$2" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"

for path in bin/Rezomat bin/RezomatBatch share/man/man1/Rezomat.1.gz share/man/man1/RezomatBatch.1.gz; do
    [ -f "$prefix/$path" ] || fail "$path was not installed"
done
[ -x "$prefix/bin/Rezomat" ] || fail "bin/Rezomat is not executable"

# A 2x2 gray RAW file: four samples, then width and height as 16-bit little-endian words.
cd "$work"
printf 'abcd\x02\x00\x02\x00' > in.raw
status=0
"$prefix/bin/Rezomat" in.raw out.raw /H4 /V4 >stdout.txt 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || fail "exit status $status after a successful save, expected 1"
# The progress field (text and backspaces) comes first; the run ends with the final line.
stdout=$(cat stdout.txt)
[[ "$stdout" == *"Done out.raw" ]] || fail "stdout does not end with 'Done out.raw': $(od -c stdout.txt)"
grep -q . stderr.txt || fail "no banner on stderr"
size=$(stat -c %s out.raw 2>/dev/null || echo missing)
[ "$size" = 20 ] || fail "out.raw is $size bytes, expected 16 samples and a 4-byte footer (20)"
[ "$(tail -c 4 out.raw | od -An -tx1 | tr -d ' \n')" = 04000400 ] ||
    fail "footer of out.raw is not 4x4"
# The installed binary is the one that was built: same bytes out.
"$build_dir/Rezomat" in.raw expected.raw /H4 /V4 >/dev/null 2>&1 || true
cmp -s out.raw expected.raw || fail "installed and built binaries write different files"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi

# The manual pages render cleanly: man with its warnings on, and groff with all warnings.
# Without man or groff (install man-db and groff-base: .ci/install-test-deps) that part is skipped.
if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
    echo "man or groff is missing: the manual pages were installed but not rendered"
    exit 77
fi
for name in Rezomat RezomatBatch; do
    page=$prefix/share/man/man1/$name.1.gz
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >man.txt 2>man.err || fail "$name.1: man -l failed"
    [ ! -s man.err ] || fail "$name.1: man --warnings printed: $(cat man.err)"
    grep -q '^NAME' man.txt || fail "$name.1: rendered page has no NAME section"
    grep -A1 "^NAME" man.txt | grep -q "^ *$name " || fail "$name.1: its NAME section does not name $name"
    grep -q "Rezomat [0-9]" man.txt || fail "$name.1: rendered page shows no version"
    gzip -dc "$page" | LC_ALL=C.UTF-8 groff -ww -z -man 2>groff.err || fail "$name.1: groff failed"
    [ ! -s groff.err ] || fail "$name.1: groff -ww printed: $(cat groff.err)"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install into $prefix: binary and manual pages checked"
