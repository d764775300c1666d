#!/usr/bin/env bash
# A long Listen session through talvane-api on the offline engines, as the headless demo runs it
# (scripts/run), with the demo microphone saying the demo's sentences over and over. Samples
# talvane-api once a minute (resident memory, open descriptors and threads from /proc, the
# translation log's length as the interface polls it) and prints, at start, middle and end, each
# figure beside what it should be; then the per-segment latency (end of the words to the first
# audio, as the demo's latency line measures it) early and late in the session, and every file
# written outside the documented ones. Uses the programs already built (run scripts/run once).
#
# talvane-api runs in a mount namespace of its own with private /tmp and /dev/shm folders (root
# only; otherwise the machine's /tmp is compared and other programs' files may show), its own
# home and configuration folders, and the trace log in the soak's folder.
# Usage: bash bench/soak.sh [minutes]   (30; SOAK_DIR: build/soak)
set -uo pipefail
cd "$(dirname "$0")/.."
# All of it is read before it runs, so the file may change while a soak runs.
main() {
root=$PWD
minutes=${1:-30}
folder=$(realpath -m "${SOAK_DIR:-build/soak}")
# The sentences of bench/offline_accuracy.sh, the demo's among them: more of them than the
# transcriber's guard against the same final result twice remembers, and a pass longer than the
# scheduler's memory of recent segments, so each pass is heard as new speech.
text=${SOAK_TEXT:-"Good morning. The weather is very nice today. I would like a cup of coffee, please. \
Where is the train station? I think we are late. My brother lives in a small house near the river. \
Can you tell me how much this book costs? We are going to the beach on Saturday. \
The children are playing in the garden. Please open the window, it is very warm in here. \
I have to finish my work before dinner. What time does the museum open tomorrow? \
She bought three apples and a loaf of bread. Thank you very much for your help."}

source scripts/offline_services.sh
source scripts/demo_audio.sh
source scripts/demo_session.sh
source scripts/demo_latency.sh

rm -rf "$folder"
mkdir -p "$folder"/{services,home,config,tmp,shm,cwd}
DEMO_SESSION_RUNNING=
poller=
cleanup() {
  trap - EXIT INT TERM
  [ -n "$poller" ] && kill "$poller" 2>/dev/null
  if [ -n "$DEMO_SESSION_RUNNING" ]; then demo_api POST /api/session/stop >/dev/null 2>&1 || true; fi
  stop_offline_services || echo "a service did not exit cleanly" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

demo_devices "$folder/audio" "$root/build/tools/demo_audio/libasound_module_pcm_talvane_paced.so" \
  "$text" loop || exit 1
export ALSA_CONFIG_PATH="$folder/audio/asound.conf"
export AUDIO_INPUT_DEVICE="$DEMO_MICROPHONE" AUDIO_OUTPUT_DEVICE="$DEMO_SPEAKERS"
export TALVANE_PERF_LOG="$folder/trace.log"

# Where talvane-api may write: the documented files live in its home and configuration folders;
# /tmp and /dev/shm are its private ones when a mount namespace can be had.
private=
unshare -m true 2>/dev/null && private=1
watched=("$folder/home" "$folder/config" "$folder/cwd")
if [ -n "$private" ]; then watched+=("$folder/tmp" "$folder/shm"); else watched+=(/tmp /dev/shm); fi
snapshot() { find "${watched[@]}" -xdev \( -type f -o -type l -o -type s -o -type p \) 2>/dev/null | sort; }
snapshot >"$folder/files.before"

start_offline_localcloud build/tools/localcloud/talvane-localcloud "$folder/services" || exit 1
export_offline_api_env "${API_PORT:-8791}" || exit 1
api=$root/build/backend/talvane-api
(
  cd "$folder/cwd" || exit 1
  export HOME="$folder/home" XDG_CONFIG_HOME="$folder/config"
  if [ -n "$private" ]; then
    exec unshare -m --propagation private sh -c \
      'mount --bind "$1" /tmp && mount --bind "$2" /dev/shm && exec "$3"' \
      sh "$folder/tmp" "$folder/shm" "$api"
  fi
  exec "$api"
) >"$folder/services/talvane-api.log" 2>&1 &
API_PID=$!
for _ in $(seq 300); do
  curl -sf "$API_URL/api/health" >/dev/null && break
  kill -0 "$API_PID" 2>/dev/null || { cat "$folder/services/talvane-api.log" >&2; exit 1; }
  sleep 0.1
done
# Through the private-mount shell, the process to watch is the one that runs the program.
pid=$API_PID
for _ in $(seq 50); do
  [ "$(readlink "/proc/$pid/exe")" = "$(realpath "$api")" ] && break
  sleep 0.1
done

demo_sign_in || exit 1
demo_api PATCH /api/settings '{"fromLanguage": "English", "toLanguage": "Spanish"}' >/dev/null || exit 1
demo_api POST /api/session/test/start >/dev/null || { echo "the session did not start" >&2; exit 1; }
DEMO_SESSION_RUNNING=1
started=$(date +%s)
echo "Soak: a ${minutes}-minute Listen session, the microphone saying in a loop:"
echo "  \"$text\" ($(demo_utterance_seconds "$folder/audio") s with its lead-in)"

# The interface's polling: the live state every 650 ms after the previous answer. A fresh
# sign-in when the token is refused.
(
  while sleep 0.65; do
    state=$(demo_api GET /api/session/live-state 2>/dev/null) || { demo_sign_in 2>/dev/null; continue; }
    # With the moment of the answer (seconds since boot, the clock the microphone's start is on).
    echo "$state" | jq -c --argjson at "$(cut -d' ' -f1 /proc/uptime)" '{running: .sessionStatus.running,
      error: .sessionStatus.error, log: (.translationLog | length),
      chunks: .sessionStatus.audio.chunks, at: $at}' >"$folder/live.json.new" &&
      mv "$folder/live.json.new" "$folder/live.json"
  done
) &
poller=$!

# sample: one line "minute rss_kb fds threads log_entries segments trace_bytes cpu_seconds
# mic_behind unheard heard_s recognition_cpu_s mic_waited" (the CPU talvane-api has used so far;
# how far the microphone's 10 ms blocks are behind the time since it started, in seconds; the
# seconds of audio talvane-api has captured that the recogniser has not yet taken in; the audio
# the recogniser has taken in and the CPU it has spent on it, from the local cloud; how long the
# paced device has waited for a reader a whole buffer behind, after which every word came that
# much later).
sample() {
  local rss threads fds log segments behind chunks heard
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  log=$(jq -r .log "$folder/live.json" 2>/dev/null)
  segments=$(grep -c 'PERF streaming.segment_cut ' "$TALVANE_PERF_LOG" 2>/dev/null)
  behind=$(jq -r --argjson start "$(cat "$folder/audio/microphone.start")" \
    '.at - $start / 1e6 - .chunks / 100 | . * 100 | round / 100' "$folder/live.json" 2>/dev/null)
  # Captured, then taken in: the recogniser can only be behind what was captured before.
  chunks=$(demo_api GET /api/session/live-state 2>/dev/null | jq -r '.sessionStatus.audio.chunks')
  heard=$(curl -sf "$LOCALCLOUD_URL/control/transcription/connections" |
    jq -r '[(map(.audio_seconds) | add), (map(.recognition_cpu_seconds) | add)] | @tsv')
  echo "$1 ${rss:-?} $fds ${threads:-?} ${log:-?} ${segments:-0}" \
    "$(stat -c %s "$TALVANE_PERF_LOG" 2>/dev/null || echo 0)" \
    "$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$pid/stat" 2>/dev/null)" \
    "${behind:-?}" \
    "$(echo "${chunks:-?} ${heard:-? ?}" | awk '$1 != "?" && $2 != "?" { printf "%.2f %.2f %.2f", $1 / 100 - $2, $2, $3; next } { print "? ? ?" }')" \
    "$(cat "$folder/audio/microphone.lost" 2>/dev/null |
      awk -v rate="$DEMO_RATE" '{ frames += $2 } END { printf "%.2f", frames / rate }')"
}
: >"$folder/samples"
for minute in $(seq 1 "$minutes"); do
  while [ $(($(date +%s) - started)) -lt $((minute * 60)) ]; do
    sleep 5
    kill -0 "$pid" 2>/dev/null || { echo "talvane-api ended" >&2; exit 1; }
  done
  sample "$minute" | tee -a "$folder/samples"
  running=$(jq -r .running "$folder/live.json" 2>/dev/null)
  [ "$running" != false ] || { echo "the session ended: $(jq -r .error "$folder/live.json")" >&2; break; }
done | sed 's/^/  minute /'
demo_sign_in && demo_api POST /api/session/stop >/dev/null || echo "the session did not stop" >&2
DEMO_SESSION_RUNNING=
kill "$poller" 2>/dev/null
poller=
sleep 1
snapshot >"$folder/files.after"

# Start is the first minute with the translation log full (the session warmed up: the log and the
# engine's histories at their size), middle the minute halfway from there, end the last; the very
# first minute is shown beside them.
report() {
  awk -v max_log=100 '
    # The CPU over the minute before each sample, from the CPU used so far; the CPU recognition took
    # per second of audio it took in over that minute.
    { $14 = (NR == 1 ? $8 / $1 : ($8 - cpu) / ($1 - minute)) / 60 * 100; cpu = $8; minute = $1 }
    { $15 = ($11 + 0 > heard ? ($12 - recognising) / ($11 - heard) : 0); heard = $11; recognising = $12 }
    { row[NR] = $0; if (!warm && $5 == max_log) warm = NR }
    END {
      n = NR; if (!warm) warm = 1
      if (n - warm < 2) { print "too few samples (" n ")"; exit 1 }
      split(row[1], f); split(row[warm], s); split(row[int((warm + n) / 2)], m); split(row[n], e)
      printf "%-24s %9s %9s %9s %9s   %s\n", "minute", f[1], s[1] " start", m[1] " mid", e[1] " end", "expected (start to end)"
      printf "%-24s %9.1f %9.1f %9.1f %9.1f   flat: %+.1f MB %s\n", "resident memory (MB)", f[2] / 1024, s[2] / 1024,
        m[2] / 1024, e[2] / 1024, (e[2] - s[2]) / 1024, (e[2] <= s[2] * 1.05 + 2048 ? "(flat)" : "(GROWS)")
      printf "%-24s %9d %9d %9d %9d   flat: %+d %s\n", "open file descriptors", f[3], s[3], m[3], e[3], e[3] - s[3],
        (e[3] <= s[3] + 2 ? "(flat)" : "(GROWS)")
      printf "%-24s %9d %9d %9d %9d   flat: %+d %s\n", "threads", f[4], s[4], m[4], e[4], e[4] - s[4],
        (e[4] <= s[4] + 2 ? "(flat)" : "(GROWS)")
      printf "%-24s %9s %9s %9s %9s   capped at %d %s\n", "translation log entries", f[5], s[5], m[5], e[5], max_log,
        (s[5] == max_log && m[5] == max_log && e[5] == max_log ? "(capped)" : "(NOT CAPPED)")
      printf "%-24s %9d %9d %9d %9d\n", "segments cut so far", f[6], s[6], m[6], e[6]
      printf "%-24s %9.2f %9.2f %9.2f %9.2f   (a reader that falls behind: the recogniser hears that much later)\n",
        "microphone behind (s)", f[9], s[9], m[9], e[9]
      printf "%-24s %9.2f %9.2f %9.2f %9.2f   (of which the paced device waited for its reader)\n",
        "microphone waited (s)", f[13], s[13], m[13], e[13]
      printf "%-24s %9.2f %9.2f %9.2f %9.2f   (captured, not yet taken in by the recogniser)\n",
        "recogniser behind (s)", f[10], s[10], m[10], e[10]
      printf "%-24s %9.3f %9.3f %9.3f %9.3f   flat: %+.3f %s\n", "recogniser CPU per audio s", f[15], s[15], m[15], e[15],
        e[15] - s[15], (e[15] <= s[15] * 1.25 ? "(flat)" : "(GROWS)")
      printf "%-24s %9.1f %9.1f %9.1f %9.1f   flat: %+.1f points %s\n", "CPU over the minute (%)", f[14], s[14], m[14], e[14],
        e[14] - s[14], (e[14] <= s[14] * 1.25 + 1 ? "(flat)" : "(GROWS)")
      printf "%-24s %9d %9d %9d %9d   (the documented trace log, appended)\n", "trace log (KB)",
        f[7] / 1024, s[7] / 1024, m[7] / 1024, e[7] / 1024
    }' "$folder/samples"
}
echo "== Figures"
report

# The microphone's bursts of speech repeat with each pass through its audio.
period=$(stat -c %s "$folder/audio/microphone.raw" | awk -v r="$DEMO_RATE" '{ print $1 / 2 / r }')
passes=$(awk -v p="$period" -v m="$minutes" 'BEGIN { printf "%d", m * 60 / p + 2 }')
demo_speech_ends "$folder/audio" >"$folder/bursts.one"
for ((k = 0; k < passes; ++k)); do
  awk -v k="$k" -v p="$period" '{ printf "%.3f\n", $1 + k * p }' "$folder/bursts.one"
done | demo_latency_lines "$TALVANE_PERF_LOG" "$(cat "$folder/audio/microphone.start")" \
  "$folder/audio/microphone.lost" >"$folder/latency.txt"
echo "== Per segment, from the end of its words (ms; medians of 20 segments)"
# From when the words were played (the microphone's waits for its reader are taken off); behind
# previous is the wait for the previous segment's speech to finish playing.
for part in "recogniser \([0-9-]*\) +" "behind previous \([0-9-]*\) +" "translation \([0-9-]*\)," \
  "first audio \([0-9-]*\) ="; do
  sed -n "s/^  segment [0-9]*: .*$part.*/\1/p" "$folder/latency.txt" | awk -v part="${part%% \\(*}" '
    function median(from, to,   i, j, k, a, t) {
      k = 0; for (i = from; i <= to; ++i) a[++k] = v[i]
      for (i = 2; i <= k; ++i) { t = a[i]; j = i - 1; while (j > 0 && a[j] > t) { a[j + 1] = a[j]; --j } a[j + 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    { v[NR] = $1 }
    END {
      n = NR; if (n < 60) { print "  too few segments (" n ")"; exit }
      # The first segments of a session warm the engines up; start counts from the sixth.
      s = median(6, 25); m = median(int(n / 2) - 9, int(n / 2) + 10); e = median(n - 19, n)
      printf "  %-24s start %5d, middle %5d, end %5d   equal: end %+d ms (%s), %d segments\n",
        part, s, m, e, e - s, (e <= s * 1.15 + 50 ? "equal" : "SLOWER"), n
    }'
done
grep -c 'no translation\|(none)' "$folder/latency.txt" | awk '{ print "  segments without a translation or speech: " $1 }'

echo "== Files written outside the documented ones"
comm -13 "$folder/files.before" "$folder/files.after" | grep -v -E \
  -e "^$folder/config/Talvane/\.talvane_language_settings(_[A-Za-z0-9_-]+)?\.json$" \
  -e "^$folder/home/\.talvane_session\.json$" >"$folder/files.new"
if [ -s "$folder/files.new" ]; then sed 's/^/  /' "$folder/files.new"; else echo "  none (expected none)"; fi
comm -13 "$folder/files.before" "$folder/files.after" | grep -v -F -f "$folder/files.new" | sed 's/^/  documented: /'
echo "Samples: $folder/samples; latency lines: $folder/latency.txt"
}
main "$@"; exit
