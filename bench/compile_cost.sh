#!/usr/bin/env bash
# Compile cost of chosen source files: clones a commit into a scratch folder, configures it as
# scripts/test configures the regular build (g++, but file by file rather than in unity batches)
# or, with --asan, the address-sanitizer build (clang), and compiles the files whose paths match,
# one at a time with no compiler cache, each precompiled header they use first. Prints the CPU
# time (user + system) of each compile, the total and the costliest file beside its budget (no
# file costs a minute). One compile at a time, so a busy machine slows the wall time but hardly
# the CPU time.
# Usage: bash bench/compile_cost.sh [--asan] COMMIT REGEX...
#   e.g. bash bench/compile_cost.sh HEAD '^backend/net/' '^backend/engine/core/'
set -uo pipefail
cd "$(dirname "$0")/.."

kind=regular
if [ "${1:-}" = "--asan" ]; then
  kind=asan
  shift
fi
commit=$(git rev-parse "${1:?usage: compile_cost.sh [--asan] COMMIT REGEX...}") || exit 1
shift
[ $# -gt 0 ] || { echo "name at least one path pattern" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvane-compile-cost.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-checkout . "$scratch/src"
git -C "$scratch/src" checkout -q "$commit"

# The flags of scripts/test.
if [ "$kind" = regular ]; then
  flags="-O2 -g1 -DNDEBUG"
  settings=()
else
  flags="-O0 -gline-tables-only -DNDEBUG"
  settings=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALVANE_SANITIZE=address
            -DTALVANE_BENCHMARKS=OFF -DTALVANE_LOCALCLOUD_PROGRAM=/bin/true)
fi
env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${settings[@]}" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
commands=$scratch/build/compile_commands.json

# The chosen files' compiles, as "file<TAB>directory<TAB>command", precompiled headers first.
pattern=$(printf '%s|' "$@")
pattern=${pattern%|}
jq -r --arg src "$scratch/src/" --arg re "$pattern" '
  .[] | select((.file | ltrimstr($src)) | test($re)) | [(.file | ltrimstr($src)), .directory, .command] | @tsv' \
  "$commands" >"$scratch/chosen"
# A precompiled header is used through "-include DIR/cmake_pch.hxx" (g++; clang's also names the
# .pch); its own compile makes DIR/cmake_pch.hxx.gch or .pch from DIR/cmake_pch.hxx.cxx.
grep -o -E '[^ ]*/cmake_pch\.hxx( |$)' "$scratch/chosen" | tr -d ' ' | sort -u |
  while read -r header; do
    jq -r --arg cxx "$header.cxx" --arg src "$scratch/src/" '
      .[] | select(.file == $cxx) | [(.file | ltrimstr($src) | sub(".*CMakeFiles/"; "pch: ")), .directory, .command] | @tsv' \
      "$commands"
  done >"$scratch/pch"
cat "$scratch/pch" "$scratch/chosen" >"$scratch/plan"

echo "commit ${commit:0:7}, $kind build, $(wc -l <"$scratch/plan") compiles, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
total=0
worst=0
worst_file=
while IFS=$'\t' read -r file directory command; do
  seconds=$(cd "$directory" && /usr/bin/time -f '%U %S' -o "$scratch/time" \
    bash -c "$command" >"$scratch/out" 2>&1 && awk '{ print $1 + $2 }' "$scratch/time") ||
    { echo "  $file: FAILED"; cat "$scratch/out"; continue; }
  printf '  %7.1f s  %s\n' "$seconds" "$file"
  total=$(echo "$total + $seconds" | bc -l)
  if [ "$(echo "$seconds > $worst" | bc -l)" = 1 ]; then worst=$seconds worst_file=$file; fi
done <"$scratch/plan"
printf 'CPU time     %7.1f s in all\n' "$total"
printf 'costliest    %7.1f s  %s   (budget: under 60 s a file)\n' "$worst" "$worst_file"
