#!/usr/bin/env bash
# Writes the interface baseline abi/<soname>.abi that CI compares the shared library with
# (tests/abi_check.sh), from a Release build of the x86-64 Linux tree (default: build/),
# which it brings up to date first. Commit the file with the change of interface it records.
# Usage: tools/update_abi_baseline.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j"$(nproc)" --target rezomat_shared
bash tests/abi_check.sh "$build_dir" --update
git status --short abi/
