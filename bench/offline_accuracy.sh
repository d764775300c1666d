#!/usr/bin/env bash
# Accuracy beside latency of the offline product: the headless demo of scripts/run speaks each
# sentence (flite) into a Listen session on the local engines, on the programs already built (run
# scripts/run once first). Prints what was heard and each segment's latency, then over all
# sentences the word error rate of what was heard and the p50 of each stage, beside the budget.
#
# Each segment's latency is the demo's own line ("segment N: translation ..., first audio ... =
# recogniser + cut wait + translation + behind previous + synthesis + playback start"), measured
# from the end of its words on the microphone's clock.
# Usage: bash bench/offline_accuracy.sh ["sentence" ...]
set -uo pipefail
cd "$(dirname "$0")/.."

sentences=("$@")
if [ ${#sentences[@]} -eq 0 ]; then
  sentences=("Good morning. The weather is very nice today."
             "I would like a cup of coffee, please."
             "Where is the train station? I think we are late."
             "My brother lives in a small house near the river."
             "Can you tell me how much this book costs?"
             "We are going to the beach on Saturday."
             "The children are playing in the garden."
             "Please open the window, it is very warm in here."
             "I have to finish my work before dinner."
             "What time does the museum open tomorrow?"
             "She bought three apples and a loaf of bread."
             "Thank you very much for your help.")
fi

folder=build/demo-accuracy
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# words TEXT: lower-case words without punctuation, one a line.
words() {
  echo "$1" | tr '[:upper:]' '[:lower:]' | tr -c "a-z0-9'\n" ' ' | tr -s ' ' '\n' | sed '/^$/d'
}

# errors REFERENCE HEARD: "substitutions deletions insertions reference-words" of the word
# alignment with the fewest edits.
errors() {
  awk -v ref="$(words "$1" | paste -sd' ')" -v hyp="$(words "$2" | paste -sd' ')" 'BEGIN {
    n = split(ref, r, " "); m = split(hyp, h, " ")
    for (i = 0; i <= n; ++i) { d[i, 0] = i; s[i, 0] = 0; del[i, 0] = i; ins[i, 0] = 0 }
    for (j = 0; j <= m; ++j) { d[0, j] = j; s[0, j] = 0; del[0, j] = 0; ins[0, j] = j }
    for (i = 1; i <= n; ++i) for (j = 1; j <= m; ++j) {
      sub_cost = d[i-1, j-1] + (r[i] != h[j])
      best = sub_cost; bs = s[i-1, j-1] + (r[i] != h[j]); bd = del[i-1, j-1]; bi = ins[i-1, j-1]
      if (d[i-1, j] + 1 < best) { best = d[i-1, j] + 1; bs = s[i-1, j]; bd = del[i-1, j] + 1; bi = ins[i-1, j] }
      if (d[i, j-1] + 1 < best) { best = d[i, j-1] + 1; bs = s[i, j-1]; bd = del[i, j-1]; bi = ins[i, j-1] + 1 }
      d[i, j] = best; s[i, j] = bs; del[i, j] = bd; ins[i, j] = bi
    }
    print s[n, m], del[n, m], ins[n, m], n
  }'
}

# segment_latency DEMO-OUTPUT: "first_audio recogniser cut_wait translation behind synthesis
# playback_start" (ms) per segment line of the demo.
segment_latency() {
  echo "$1" | sed -n -E 's/^ *segment [0-9]+: translation [0-9]+, first audio ([0-9]+) = recogniser ([0-9]+) \+ cut wait ([0-9]+) \+ translation ([0-9]+) \+ behind previous ([0-9]+) \+ synthesis ([0-9]+) \+ playback start (-?[0-9]+).*/\1 \2 \3 \4 \5 \6 \7/p'
}

for sentence in "${sentences[@]}"; do
  echo "== \"$sentence\""
  out=$(TALVANE_RUN_SKIP_BUILD=1 TALVANE_DEMO_TEXT="$sentence" TALVANE_DEMO_DIR="$folder" \
    bash scripts/run 2>&1)
  heard=$(echo "$out" | sed -n 's/^\[[^]]*\] English: //p' | paste -sd' ')
  echo "  heard:   $heard"
  echo "$out" | sed -n 's/^\[[^]]*\] Spanish: /  Spanish: /p'
  echo "$out" | grep -E 'did not|error|refused' | sed 's/^/  /'
  read -r subs dels ins ref_words < <(errors "$sentence" "$heard")
  echo "  errors:  $subs substituted, $dels missed, $ins inserted of $ref_words words"
  echo "words $subs $dels $ins $ref_words" >>"$results"
  while read -r total rec cut tr behind syn play; do
    echo "  segment: first audio $total ms = recogniser $rec + cut wait $cut + translation $tr" \
      "+ behind previous $behind + synthesis $syn + playback start $play"
    echo "segment $total $rec $cut $tr $behind $syn $play" >>"$results"
  done < <(segment_latency "$out")
done

echo "== Over ${#sentences[@]} sentences"
awk '
  function p50(list, count,   sorted, i, j, v) {
    for (i = 1; i <= count; ++i) sorted[i] = list[i]
    for (i = 2; i <= count; ++i) { v = sorted[i]; for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]; sorted[j + 1] = v }
    return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
  }
  $1 == "words" { s += $2; d += $3; i += $4; n += $5 }
  $1 == "segment" { ++k; for (f = 2; f <= 8; ++f) v[f, k] = $f }
  END {
    printf "word error rate      %5.1f %%  (%d substituted, %d missed, %d inserted of %d words; budget: no worse than before)\n",
      n ? 100 * (s + d + i) / n : 0, s, d, i, n
    if (!k) { print "no segment was played"; exit }
    split("first audio,recogniser,cut wait,translation,behind previous,synthesis,playback start", names, ",")
    for (f = 2; f <= 8; ++f) { for (j = 1; j <= k; ++j) col[j] = v[f, j]; p[f] = p50(col, k) }
    printf "p50 over %d segments (ms):\n", k
    printf "  %-16s %6.0f   (budget 450 from the end of the words)\n", names[1], p[2]
    for (f = 3; f <= 8; ++f) printf "  %-16s %6.0f\n", names[f - 1], p[f]
  }' "$results"
