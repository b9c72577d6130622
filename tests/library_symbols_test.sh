#!/usr/bin/env bash
# The shared library's symbols:
#  1. it exports exactly the functions that include/rezomat.h declares with RZ_API, each in
#     the version node REZOMAT_1, and nothing else (the node's own name aside);
#  2. it holds no writable data (.data, .bss and their thread-local kin) of its own but what
#     tests/writable_data_allowlist.txt names: contexts carry their state, and the exceptions
#     are what signal handling needs and the process-wide memory total.
# The C++ runtime and libgcc are linked into the library; their data (the emergency exception
# pool, the terminate and new handlers, the unwinder's registered frames, the processor
# features that __builtin_cpu_supports reads, crtbegin's "completed" flag and __dso_handle)
# is not the engine's and is told apart by name: every symbol that the toolchain's own
# archives and start files define is left out, and so is what the static libraries linked in
# define (a cross build's libjpeg, whose SIMD detection keeps its result in thread-local
# words, and its Little CMS, whose default context the engine does not use). So are the DW.ref.* words that the compiler emits in every C++ object that can
# unwind (the address of the personality routine, written once by the loader), and
# _TLS_MODULE_BASE_, which the linker puts at the start of the thread-local block.
# Usage: library_symbols_test.sh NM LIBRARY HEADER ALLOWLIST LINKED_ARCHIVES CXX [ITS FLAGS...]
#   LINKED_ARCHIVES: the static libraries linked in besides the runtime, separated by ":"
#   ("-": none)
set -euo pipefail
nm=$1 library=$2 header=$3 allowlist=$4 linked=$5
shift 5
cxx=("$@")   # the compiler with the flags that choose its target (-m32, --target=...)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# 1. The exported functions against the header's.
grep -oE '^RZ_API[^(]*[ *](rz_[a-z0-9_]+)\(' "$header" | sed -E 's/.*[ *](rz_[a-z0-9_]+)\($/\1/' |
    sort >"$work/declared"
[ -s "$work/declared" ] || fail "no RZ_API function found in $header"
"$nm" -D --defined-only "$library" >"$work/dynamic"
while read -r _ type name; do
    case "$type $name" in
        "A REZOMAT_1") ;;
        "T rz_"*@@REZOMAT_1) echo "${name%@@REZOMAT_1}" >>"$work/exported" ;;
        *) fail "exports $type $name" ;;
    esac
done <"$work/dynamic"
touch "$work/exported"
sort -o "$work/exported" "$work/exported"
missing=$(comm -23 "$work/declared" "$work/exported" | tr '\n' ' ')
extra=$(comm -13 "$work/declared" "$work/exported" | tr '\n' ' ')
[ -z "$missing" ] || fail "declared in the header but not exported: $missing"
[ -z "$extra" ] || fail "exported but not declared in the header: $extra"

# 2. Writable data. What the toolchain's runtime defines, from its archives and start files.
for file in libstdc++.a libsupc++.a libgcc.a libgcc_eh.a crtbeginS.o crtendS.o crti.o crtn.o; do
    path=$("${cxx[@]}" -print-file-name="$file")
    [ -f "$path" ] || continue   # a name the compiler does not know comes back as it was given
    "$nm" --defined-only "$path" 2>/dev/null | awk 'NF >= 3 {print $NF}'
done | sort -u >"$work/runtime"
if [ "$linked" != - ]; then
    IFS=: read -r -a archives <<<"$linked"
    for path in "${archives[@]}"; do
        "$nm" --defined-only "$path" 2>/dev/null | awk 'NF >= 3 {print $NF}'
    done | sort -u -o "$work/runtime" - "$work/runtime"
fi
[ -s "$work/runtime" ] || fail "found none of the C++ runtime's archives through ${cxx[*]}"
awk '$1 !~ /^#/ && NF > 0 {print $1}' "$allowlist" | sort -u >"$work/allowed"
# nm's System V format names each symbol's section.
"$nm" --format=sysv --defined-only "$library" |
    awk -F'|' '{ name = $1; section = $7; gsub(/[[:space:]]/, "", name); gsub(/[[:space:]]/, "", section)
                 if (section ~ /^\.(data|bss|tdata|tbss)$/) print name }' | sort -u >"$work/writable"
[ -s "$work/writable" ] || fail "no symbol at all in .data or .bss: is $library stripped?"
awk '!/^DW\.ref\./ && $0 != "_TLS_MODULE_BASE_"' "$work/writable" | comm -23 - "$work/runtime" >"$work/own"
while read -r name; do
    grep -qxF "$name" "$work/allowed" ||
        fail "writable data symbol $name ($(echo "$name" | c++filt)) is not in the allow-list"
done <"$work/own"
# An allowed name that is gone is dropped from the list, so that it stays the true exceptions.
while read -r name; do
    grep -qxF "$name" "$work/own" || fail "$name is allowed but no longer in the library: remove it from $allowlist"
done <"$work/allowed"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "$(basename "$library") exports the $(wc -l <"$work/exported") rz_ functions of the header only," \
     "and its own writable data is the $(wc -l <"$work/allowed") allowed symbol(s)"
