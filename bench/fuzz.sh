#!/usr/bin/env bash
# Long fuzzing of every fuzz target, not a test: builds the targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (configured as scripts/test configures its sanitizer build) and runs
# each for a given time, starting from its corpus kept in fuzz/corpus/<target>/. New inputs land in
# a scratch folder; at the end of each run the kept corpus and the new inputs are merged
# (-merge=1) into the smallest set with the same coverage, which replaces the kept corpus.
# A crash leaves its input in build-fuzz/findings/<target>/ and the run is reported as failed;
# such an input belongs in the corpus once the fault is mended (the fuzz tests of CI run it).
# Usage: [JOBS=n] bash bench/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS per target (default 600); TARGET names (default all six); JOBS targets at a time
#   (default 2); FUZZ_BUILD_DIR the build folder (default build-fuzz).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-600}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(multipart_form_fuzz segment_chooser_fuzz transcript_messages_fuzz request_handling_fuzz
           localcloud_parsers_fuzz localcloud_services_fuzz)
fi
jobs=${JOBS:-2}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

echo "== building ${targets[*]} in $build"
mkdir -p "$build"
flags="-O0 -gline-tables-only -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALVANE_SANITIZE=address \
  -DTALVANE_BENCHMARKS=OFF "-DTALVANE_LOCALCLOUD_PROGRAM=$root/build/tools/localcloud/talvane-localcloud" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
  >"$build/fuzz-configure.log" 2>&1 || { cat "$build/fuzz-configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]}" -j "${BUILD_JOBS:-3}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -n 40 "$build/fuzz-build.log"; exit 1; }

# fuzz TARGET: one target's run and merge; its output goes to build-fuzz/findings/TARGET.log.
fuzz() {
  local target=$1 program corpus scratch findings merged log
  program=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  corpus=$root/fuzz/corpus/$target
  scratch=$build/scratch/$target
  findings=$build/findings/$target
  merged=$build/merged/$target
  log=$build/findings/$target.log
  rm -rf "$scratch" "$merged"
  mkdir -p "$corpus" "$scratch" "$findings" "$merged"
  # Inputs the build makes for some targets (seeds too large or odd to keep as files).
  local seeds
  seeds=$(find "$build" -type d -name "${target%_fuzz}_seeds" | head -n 1)
  local start=$SECONDS status
  "$program" -max_len=262144 -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 "-artifact_prefix=$findings/" "$scratch" "$corpus" ${seeds:+"$seeds"} \
    >"$log" 2>&1
  status=$?
  "$program" -merge=1 -max_len=262144 "$merged" "$corpus" "$scratch" >>"$log" 2>&1 &&
    rm -rf "$corpus" && mv "$merged" "$corpus"
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-26s %5ds  %10s runs  %4d inputs kept  %s\n' "$target" $((SECONDS - start)) \
    "${runs:-?}" "$(find "$corpus" -type f | wc -l)" \
    "$([ "$status" -eq 0 ] && echo clean || echo "FOUND A FAULT (exit $status): see $log")"
  return "$status"
}

echo "== fuzzing each target for ${seconds}s, $jobs at a time"
failed=0
running=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  running+=($!)
  if [ ${#running[@]} -ge "$jobs" ]; then
    wait "${running[0]}" || failed=$((failed + 1))
    running=("${running[@]:1}")
  fi
done
for pid in "${running[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done
echo "== $failed of ${#targets[@]} targets found a fault"
[ "$failed" -eq 0 ]
