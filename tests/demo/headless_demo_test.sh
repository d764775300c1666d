#!/usr/bin/env bash
# The README's first command without a display, end to end on the built programs: English words
# recognised, a Spanish translation in the log, its latency, a non-silent WAV of plausible length,
# and nothing left running once it is done.
# Usage: headless_demo_test.sh LOCALCLOUD API PLUGIN
set -uo pipefail
localcloud=$1 api=$2 plugin=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
fail() {
  echo "FAIL: $*"
  cat "$folder/out.txt" "$folder/demo/services/"*.log 2>/dev/null | tail -80
  exit 1
}

# A port no one listens on, below the kernel's ephemeral range.
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  ss -Htln "sport = :$candidate" | grep -q . || { port=$candidate; break; }
done
[ -n "$port" ] || fail "no free port"

# scripts/run takes its programs from build/ under the repository: a tree of links to this build.
mkdir -p "$folder/tree/build/backend" "$folder/tree/build/tools/localcloud" \
  "$folder/tree/build/tools/demo_audio"
cp -r "$repo/scripts" "$folder/tree/"
ln -s "$api" "$folder/tree/build/backend/talvane-api"
ln -s "$localcloud" "$folder/tree/build/tools/localcloud/talvane-localcloud"
ln -s "$plugin" "$folder/tree/build/tools/demo_audio/libasound_module_pcm_talvane_paced.so"

env -u DISPLAY -u WAYLAND_DISPLAY TALVANE_RUN_SKIP_BUILD=1 API_PORT=$port \
  TALVANE_DEMO_DIR="$folder/demo" DEMO_WAIT_SECONDS=60 \
  timeout -s INT 150 bash "$folder/tree/scripts/run" >"$folder/out.txt" 2>&1
status=$?
cat "$folder/out.txt"
[ $status -eq 0 ] || fail "scripts/run exited with $status"

grep -qi '^\[[0-9:]*\] English: .*morning' "$folder/out.txt" || fail "no \"morning\" recognised"
grep -qi '^\[[0-9:]*\] Spanish: .*buenos' "$folder/out.txt" || fail "no \"buenos\" in the translation"
# Each segment's parts are whole milliseconds, none negative, and add up to its two totals.
latency='^  segment [0-9]+: translation ([0-9]+), first audio ([0-9]+) = recogniser ([0-9]+) \+ cut wait ([0-9]+) \+ translation ([0-9]+) \+ behind previous ([0-9]+) \+ synthesis ([0-9]+) \+ playback start ([0-9]+)$'
segments=0
while IFS= read -r line; do
  [[ $line =~ ^\ \ segment\  ]] || continue
  [[ $line =~ $latency ]] || fail "latency line not in its parts: $line"
  read -r translation first recogniser cut_wait translated behind synthesis playback <<<"${BASH_REMATCH[*]:1}"
  [ "$translation" -eq $((recogniser + cut_wait + translated)) ] &&
    [ "$first" -eq $((translation + behind + synthesis + playback)) ] ||
    fail "latency parts do not add up: $line"
  segments=$((segments + 1))
done <"$folder/out.txt"
[ "$segments" -gt 0 ] || fail "no latency per segment"
wav="$folder/demo/translation.wav"
grep -qF "$wav" "$folder/out.txt" || fail "the WAV's place is not printed"
seconds=$(soxi -D "$wav") || fail "no WAV"
awk -v s="$seconds" 'BEGIN { exit !(s >= 1 && s <= 120) }' || fail "implausible length $seconds s"
peak=$(sox "$wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' || fail "silent WAV (peak $peak)"

# A clean stop: both programs exited by themselves on SIGTERM, none is left, no sanitizer report.
for pid in $(pgrep -f 'talvane-(api|localcloud)'); do
  [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$folder/tree" ] && fail "process $pid still running"
done
if grep -E -l 'Sanitizer|runtime error:' "$folder/demo/services/"*.log; then
  fail "a sanitizer report"
fi
echo "headless demo: ok"
