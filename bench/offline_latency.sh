#!/usr/bin/env bash
# Mouth-to-ear latency of the offline product, per segment and split by stage, over a few
# utterances: the headless demo of scripts/run, once per sentence, on the programs already built
# (run scripts/run once first). Prints each run's translation log and latency lines, then the
# CPU each local engine spends per second of speech (build/bench/local_engines_bench).
# Usage: bash bench/offline_latency.sh ["sentence" ...]
set -uo pipefail
cd "$(dirname "$0")/.."

sentences=("$@")
if [ ${#sentences[@]} -eq 0 ]; then
  sentences=("Good morning. The weather is very nice today."
             "I would like a cup of coffee, please."
             "Where is the train station? I think we are late.")
fi

for sentence in "${sentences[@]}"; do
  echo "== \"$sentence\""
  TALVANE_RUN_SKIP_BUILD=1 TALVANE_DEMO_TEXT="$sentence" \
    TALVANE_DEMO_DIR="build/demo-bench" bash scripts/run 2>&1 |
    grep -E '^\[|segment [0-9]+:|did not|error' || echo "(no segment)"
done

if [ -x build/bench/local_engines_bench ]; then
  echo "== CPU of each local engine"
  build/bench/local_engines_bench
fi
