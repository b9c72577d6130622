#!/usr/bin/env bash
# The README's commands for many files on one machine, xargs and GNU parallel, each run as it
# is written on a few generated pictures (two in a folder whose name has a space): each result
# is the file Rezomat writes on its own, and the command ends with 0. Run a second time over
# the same folder, the command makes the same files again and resizes none of its results
# (no .small.small.jpg). With one damaged picture among them the command ends with the status
# the README gives: parallel's is the number of files not saved (1), xargs' is 123.
# Usage: parallel_test.sh README REZOMAT MAKE_SAMPLE
set -euo pipefail
readme=$(realpath "$1")
rezomat=$(realpath "$2")
make_sample=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/pictures/photos/day 2" "$work/expected"
ln -s "$rezomat" "$work/bin/Rezomat"
cd "$work"
"$make_sample" sample.bmp >/dev/null
names=(photos/a.jpg photos/b.jpg "photos/day 2/c.jpg" "photos/day 2/d.jpg")
for k in "${!names[@]}"; do
    status=0
    "$rezomat" sample.bmp "pictures/${names[$k]}" /H$((160 + 40 * k)) /A >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "making ${names[$k]}: exit status $status"; exit 1; }
    status=0
    "$rezomat" "pictures/${names[$k]}" "expected/$k.jpg" /H800 /A >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "resizing ${names[$k]}: exit status $status"; exit 1; }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# run TOOL COMMAND EXPECTED_STATUS WHAT: runs the command in the current folder with the
# built Rezomat first on PATH.
run() {
    local status=0
    PATH=$work/bin:$PATH bash -c "$2" >"$1.out" 2>"$1.err" || status=$?
    [ "$status" -eq "$3" ] || { fail "$1, $4: exit status $status, expected $3"; cat "$1.err"; }
}
# check TOOL WHAT: every result is the file that Rezomat writes for its picture.
check() {
    local k result
    for k in "${!names[@]}"; do
        result=${names[$k]%.jpg}.small.jpg
        cmp -s "$result" "../expected/$k.jpg" || fail "$1, $2: $result is not the file Rezomat writes"
    done
}

# tool, the start of its command line in the README, its exit status when one file is not saved
recipes=(
    "xargs;^find photos .*\| xargs -0 ;123"
    "parallel;^find photos .*\| parallel -0 ';1"
)
skipped=0
for recipe in "${recipes[@]}"; do
    IFS=';' read -r tool pattern broken_status <<<"$recipe"
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (.ci/install-test-deps installs it): its command is not run"
        skipped=$((skipped + 1))
        continue
    fi
    command=$(grep -E "$pattern" "$readme" || true)
    [ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
        { echo "expected one $tool command for this machine in $readme, found: $command"; exit 1; }
    echo "README: $command"
    rm -rf "$work/$tool"
    cp -a "$work/pictures" "$work/$tool"
    cd "$work/$tool"

    run "$tool" "$command" 0 "first run"
    check "$tool" "first run"
    first=$(find photos -type f | LC_ALL=C sort)
    # Again over the same folder: the results are made anew, none is taken for a picture.
    run "$tool" "$command" 0 "second run"
    check "$tool" "second run"
    again=$(find photos -name '*.small.small.*')
    [ -z "$again" ] || fail "$tool, second run: it resized its own results: $again"
    [ "$(find photos -type f | LC_ALL=C sort)" = "$first" ] ||
        fail "$tool, second run: the files are not those of the first: $(find photos -type f | LC_ALL=C sort | tr '\n' ' ')"

    # A picture that cannot be read: Rezomat ends with 0, the job fails, the tool reports it.
    printf 'not a picture' >photos/broken.jpg
    rm -f photos/*.small.jpg photos/*/*.small.jpg
    run "$tool" "$command" "$broken_status" "one not saved"
    [ ! -e photos/broken.small.jpg ] || fail "$tool: photos/broken.small.jpg was written"
    check "$tool" "one not saved"
    cd "$work"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
[ "$skipped" -eq 0 ] || exit 77
echo "xargs and GNU parallel resized ${#names[@]} files as Rezomat does, twice without resizing" \
    "their results, and reported the one they could not"
