#!/usr/bin/env bash
# The README's GNU parallel command for many files, run as it is written on a few generated
# pictures (one in a folder whose name has a space): each result is the file Rezomat writes on
# its own, and the command ends with 0. With one damaged picture among them it ends with 1,
# the number of files not saved.
# Usage: parallel_test.sh README REZOMAT MAKE_SAMPLE
set -euo pipefail
readme=$1
rezomat=$(realpath "$2")
make_sample=$(realpath "$3")
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed (.ci/install-test-deps installs it)"
    exit 77
fi

command=$(grep -E "^find photos .*\| parallel -0 '" "$readme" || true)
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
    { echo "expected one GNU parallel command for this machine in $readme, found: $command"; exit 1; }
echo "README: $command"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/photos/day 2" "$work/expected"
ln -s "$rezomat" "$work/bin/Rezomat"
cd "$work"
"$make_sample" sample.bmp >/dev/null
names=(photos/a.jpg photos/b.jpg "photos/day 2/c.jpg" "photos/day 2/d.jpg")
for k in "${!names[@]}"; do
    status=0
    "$rezomat" sample.bmp "${names[$k]}" /H$((160 + 40 * k)) /A >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "making ${names[$k]}: exit status $status"; exit 1; }
    status=0
    "$rezomat" "${names[$k]}" "expected/$k.jpg" /H800 /A >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "resizing ${names[$k]}: exit status $status"; exit 1; }
done

failures=0
status=0
PATH=$work/bin:$PATH bash -c "$command" >parallel.out 2>parallel.err || status=$?
[ "$status" -eq 0 ] || { echo "all saved: exit status $status, expected 0"; cat parallel.err; failures=$((failures + 1)); }
for k in "${!names[@]}"; do
    result=${names[$k]%.jpg}.small.jpg
    cmp -s "$result" "expected/$k.jpg" || { echo "$result: not the file Rezomat writes"; failures=$((failures + 1)); }
    rm -f "$result"
done

# A picture that cannot be read: Rezomat ends with 0, the job fails, parallel counts it.
printf 'not a picture' >photos/broken.jpg
status=0
PATH=$work/bin:$PATH bash -c "$command" >parallel.out 2>parallel.err || status=$?
[ "$status" -eq 1 ] || { echo "one not saved: exit status $status, expected 1"; failures=$((failures + 1)); }
[ ! -e photos/broken.small.jpg ] || { echo "photos/broken.small.jpg was written"; failures=$((failures + 1)); }
[ -f "photos/day 2/d.small.jpg" ] || { echo "the other files were not resized"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "GNU parallel resized ${#names[@]} files as Rezomat does, and counted the one it could not"
