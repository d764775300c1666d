#!/usr/bin/env bash
# The demo's latency line from a trace written by hand: two segments, the second past ten seconds
# of audio, each split into its parts.
set -uo pipefail
source "$(dirname "$0")/../../scripts/demo_latency.sh"
trace=$(mktemp)
trap 'rm -f "$trace" "$trace.lost"' EXIT

# The microphone started at 1000 s; the words end 9.5 s and 12.4 s later.
cat >"$trace" <<'TRACE'
2026-01-01 00:00:10 PERF streaming.transcript_final words=8 audio_end=9.5 clock_us=1010000000
2026-01-01 00:00:10 PERF streaming.segment_cut segment=0 words=8 audio_end=9.5 clock_us=1010005000
2026-01-01 00:00:10 PERF streaming.segment_translated segment=0 ok=true clock_us=1010200000
2026-01-01 00:00:10 PERF streaming.segment_speech_start segment=0 clock_us=1010210000
2026-01-01 00:00:10 PERF streaming.tts_first_audio_byte +20ms
2026-01-01 00:00:10 PERF streaming.tts_first_playback_write +30ms
2026-01-01 00:00:12 PERF streaming.transcript_final words=7 audio_end=12.4 clock_us=1012900000
2026-01-01 00:00:12 PERF streaming.segment_cut segment=1 words=7 audio_end=12.4 clock_us=1012910000
2026-01-01 00:00:13 PERF streaming.segment_translated segment=1 ok=true clock_us=1013100000
2026-01-01 00:00:13 PERF streaming.segment_speech_start segment=1 clock_us=1013110000
2026-01-01 00:00:13 PERF streaming.tts_first_audio_byte +20ms
2026-01-01 00:00:13 PERF streaming.tts_first_playback_write +30ms
TRACE

got=$(printf '9.5\n12.4\n' | demo_latency_lines "$trace" 1000000000)
expected="  segment 1: translation 700, first audio 740 = recogniser 500 + cut wait 5 + translation 195 + behind previous 10 + synthesis 20 + playback start 10
  segment 2: translation 700, first audio 740 = recogniser 500 + cut wait 10 + translation 190 + behind previous 10 + synthesis 20 + playback start 10"
[ "$got" = "$expected" ] || { printf 'FAIL: latency lines\n%s\nexpected\n%s\n' "$got" "$expected"; exit 1; }

# The microphone waited 300 ms for its reader at 10 s of audio: the second segment's words were
# played that much later, and the recogniser had that much less of the delay.
printf '480000 14400\n' >"$trace.lost"
got=$(printf '9.5\n12.4\n' | demo_latency_lines "$trace" 1000000000 "$trace.lost")
expected="  segment 1: translation 700, first audio 740 = recogniser 500 + cut wait 5 + translation 195 + behind previous 10 + synthesis 20 + playback start 10
  segment 2: translation 400, first audio 440 = recogniser 200 + cut wait 10 + translation 190 + behind previous 10 + synthesis 20 + playback start 10"
[ "$got" = "$expected" ] || { printf 'FAIL: latency lines after a wait\n%s\nexpected\n%s\n' "$got" "$expected"; exit 1; }
echo "demo latency: ok"
