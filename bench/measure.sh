# Sourced by the benchmark scripts: measure COMMAND runs the command (through sh) in the
# current folder, which holds out/, and sets
#   median  the median wall time in seconds of RUNS runs after one warm-up run (hyperfine),
#           each run writing into an empty $work/out
#   cpu     the mean processor time (user + system) of those runs
#   kb      the median peak resident memory in KiB of three more runs (GNU time)
#   files   the files the last run wrote into out/, and bytes, their size together
# It needs runs, work and python (a Python 3) set by the script that sources it.
measure() {
  local command=$1
  local prepare="rm -rf $work/out && mkdir $work/out"
  hyperfine -i --warmup 1 --runs "$runs" --prepare "$prepare" --style none \
    --export-json timing.json -- "$command" >/dev/null 2>&1
  read -r median cpu < <("$python" -c '
import json
r = json.load(open("timing.json"))["results"][0]
print(r["median"], r["user"] + r["system"])')
  kb=$(for _ in 1 2 3; do
         rm -rf out && mkdir out
         /usr/bin/time -f %M -o memory.txt sh -c "$command" >/dev/null 2>&1 || true
         tail -n1 memory.txt
       done | sort -n | sed -n 2p)
  files=$(find out -type f | wc -l)
  bytes=$(find out -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
}
