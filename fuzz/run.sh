#!/usr/bin/env bash
# Runs every fuzz target for a while: builds the libFuzzer build (clang, sanitizers) if it is
# missing, then gives each target SECONDS seconds over a working copy of its corpus and prints
# the executions and the findings. New crashing inputs are copied into the target's corpus
# directory as crash-<target>-<hash>; new interesting inputs stay in the working copy.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      (default 60 seconds, every target)
#   BUILD_DIR=... TIMEOUT=... RSS_MB=... fuzz/run.sh   (TIMEOUT per input, default 60 seconds)
#   FUZZ_FLAGS="-fork=1 -ignore_timeouts=1" fuzz/run.sh 1200 fuzz_pipeline   (run on past findings)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
shift || true
build=${BUILD_DIR:-$root/build-fuzz}
timeout=${TIMEOUT:-60}
rss=${RSS_MB:-2048}
jobs=${JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DENABLE_FUZZERS=ON -DENABLE_SANITIZERS=ON >/dev/null || exit 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
nice cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/rezomat-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  corpus=${target#fuzz_}
  corpus=${corpus#load_}
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$corpus"/* "$work/$target/corpus/" 2>/dev/null
  # Known crashers are replayed by CTest; the run starts from the other seeds.
  rm -f "$work/$target/corpus"/crash-*
  log="$work/$target/log"
  (cd "$work/$target" && REZOMAT_MEMORY_LIMIT=${REZOMAT_MEMORY_LIMIT:-268435456} nice \
    "$build/fuzz/$target" corpus -max_total_time="$seconds" -rss_limit_mb="$rss" \
    -timeout="$timeout" -artifact_prefix=artifacts/ -print_final_stats=1 \
    -close_fd_mask=1 ${FUZZ_FLAGS:-} >"$log" 2>&1)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  # With -fork the jobs' statistics do not reach the log; the last "#N" status line counts.
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  findings=0
  slow=0
  for artifact in "$work/$target/artifacts"/*; do
    [ -e "$artifact" ] || continue
    # A unit slower than libFuzzer's report threshold is noted, not a finding: large claims
    # within the budget are legitimate work, and slow under the sanitizers.
    case $(basename "$artifact") in slow-unit-*) slow=$((slow + 1)); continue ;; esac
    findings=$((findings + 1))
    kind=$(basename "$artifact" | cut -d- -f1)
    saved="$here/corpus/$corpus/crash-$kind-$(sha1sum "$artifact" | cut -c1-12)"
    cp "$artifact" "$saved"
    echo "  $target: $kind saved as $saved"
    grep -m3 -E 'ERROR: |runtime error|SUMMARY' "$log" | sed 's/^/    /'
  done
  echo "$target: ${runs:-?} executions, ${cov:-cov ?}, $findings findings, $slow slow units"
  [ "$findings" -eq 0 ] || status=1
done
exit $status
