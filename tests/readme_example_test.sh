#!/usr/bin/env bash
# The README shows the library's example program as it is in examples/resize.c, which the
# consumer test builds and runs: the C block that follows the README's mention of the file is
# the file, line for line.
# Usage: readme_example_test.sh README EXAMPLE
set -euo pipefail
readme=$1
example=$2
name=examples/$(basename "$example")

# The first ```c block after the line that names the file, without its fence lines.
block=$(awk -v name="(\`$name\`)" '
    !found && index($0, name) { found = 1; next }
    found == 1 && /^```c$/ { found = 2; next }
    found == 2 && /^```$/ { exit }
    found == 2 { print }' "$readme")
[ -n "$block" ] || { echo "FAIL: $readme has no C block after a line naming (\`$name\`)"; exit 1; }
if ! diff -u --label "$name" --label "README's block" "$example" - <<<"$block"; then
    echo "FAIL: the README's example differs from $name"
    exit 1
fi
echo "the README's example is $name ($(wc -l <"$example") lines)"
