#!/usr/bin/env bash
# The shared library's interface against the baseline kept in abi/<soname>.abi: abidiff
# (Debian's abigail-tools) compares the exported functions and the types they take and give,
# as the public header declares them, and every difference fails, added functions included:
# callers built against a newer library must not find a soname whose interface they cannot
# rely on. A change made on purpose moves the baseline in the same commit (--update, or
# tools/update_abi_baseline.sh); one that breaks existing callers moves the soname as well
# (see the README's library section).
# Usage: abi_check.sh BUILD_DIR [--update]   (a Release build of the x86-64 Linux tree)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
mode=${2:-check}
library=$(find "$build_dir/src/library" -maxdepth 1 -name 'librezomat.so.*.*' -type f | head -n 1)
[ -n "$library" ] || { echo "no shared library built in $build_dir/src/library"; exit 1; }
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "$library has no soname"; exit 1; }
baseline=$source_dir/abi/$soname.abi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt")
[ "$build_type" = Release ] || { echo "$build_dir is a $build_type build; the baseline is a Release build's"; exit 1; }
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (abigail-tools)"; exit 1; }
done

if [ "$mode" = --update ]; then
  mkdir -p "$source_dir/abi"
  # Only what the public header declares; no paths, so that the file is the same in any
  # checkout.
  abidw --headers-dir "$source_dir/include" --drop-private-types --drop-undefined-syms \
    --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$baseline" "$library"
  echo "wrote ${baseline#"$source_dir"/} from $library"
  exit 0
fi

[ -f "$baseline" ] || {
  echo "no baseline for $soname (abi/$soname.abi): a new soname starts one with tools/update_abi_baseline.sh"
  exit 1
}
status=0
abidiff --headers-dir2 "$source_dir/include" --fail-no-debug-info "$baseline" "$library" \
  >"$build_dir/abidiff.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$build_dir/abidiff.txt"
  # abidiff's status is a set of bits: 1 error, 2 usage error, 4 a change, 8 a change that
  # breaks callers.
  echo "abidiff: status $status: $(basename "$library") differs from abi/$soname.abi"
  echo "If the change is meant: tools/update_abi_baseline.sh, and for a change that breaks"
  echo "callers (status 12) a new soname too."
  exit 1
fi
echo "$(basename "$library"): the interface of abi/$soname.abi, unchanged"
