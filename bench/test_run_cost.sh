#!/usr/bin/env bash
# Cost of a fresh clone's test run: clones a commit of this repository into a scratch folder, runs
# scripts/test there with the compiler cache off and prints, beside the budget, the wall time and
# the CPU time (user + system of every process it waited for), in all and per stage.
# The machine is often shared, so CPU time is the steadier figure. JOBS caps the parallelism
# (scripts/test uses nproc, which honours OMP_NUM_THREADS).
# Usage: [JOBS=n] bash bench/test_run_cost.sh [commit]   (default: HEAD; JOBS default: nproc)
set -uo pipefail
cd "$(dirname "$0")/.."

commit=$(git rev-parse "${1:-HEAD}") || exit 1
jobs=${JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvane-test-cost.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-checkout . "$scratch/clone"
git -C "$scratch/clone" checkout -q "$commit"

# cpu_seconds PID: user + system time of the process and of the children it has waited for.
ticks=$(getconf CLK_TCK)
cpu_seconds() {
  awk -v hz="$ticks" '{ sub(/.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}

echo "commit ${commit:0:7}, $jobs jobs, load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
mkfifo "$scratch/out"
(cd "$scratch/clone" &&
  exec env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
    OMP_NUM_THREADS="$jobs" bash scripts/test) >"$scratch/out" 2>&1 &
pid=$!
start=$EPOCHREALTIME
stage="start" stage_wall=$start stage_cpu=0 wall=0 cpu=0
# stage_done: prints the stage that ends now.
stage_done() {
  printf '  %-34s wall %6.1f min   CPU %6.1f min\n' "$stage" \
    "$(echo "($wall - $stage_wall) / 60" | bc -l)" "$(echo "($cpu - $stage_cpu) / 60" | bc -l)"
}
while IFS= read -r line; do
  echo "$line" >>"$scratch/test.log"
  if [[ $line == "== "* || $line =~ ^[0-9]+\ passed ]]; then
    wall=$EPOCHREALTIME
    # Once the run has ended its figures are gone: the last reading stands.
    cpu=$(cpu_seconds "$pid" 2>/dev/null) || cpu=$stage_cpu
    stage_done
    stage=${line#== } stage_wall=$wall stage_cpu=$cpu
  fi
  [[ $line =~ ^[0-9]+\ passed ]] && summary=$line
done <"$scratch/out"
wait "$pid"
echo "${summary:-scripts/test gave no summary; its log:}"
[ -n "${summary:-}" ] || tail -n 50 "$scratch/test.log"
awk -v w="$(echo "$wall - $start" | bc -l)" -v c="$cpu" 'BEGIN {
  printf "wall time   %6.1f min   (budget 6 min with 8 jobs)\n", w / 60
  printf "CPU time    %6.1f min   (budget 35 min)\n", c / 60
}'
