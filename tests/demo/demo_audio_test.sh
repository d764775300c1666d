#!/usr/bin/env bash
# The headless demo's devices: the microphone speaks the utterance after its lead-in, and what is
# played to the speakers comes back as a WAV file of the same length.
# Usage: demo_audio_test.sh PLUGIN
set -uo pipefail
plugin=$1
source "$(dirname "$0")/../../scripts/demo_audio.sh"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

demo_devices "$folder" "$plugin" "good morning my friend" || fail "demo_devices"
seconds=$(demo_utterance_seconds "$folder")
awk -v s="$seconds" 'BEGIN { exit !(s > 1.5 && s < 5) }' || fail "utterance of $seconds s"
export ALSA_CONFIG_PATH="$folder/asound.conf"

# The lead-in is silent, the utterance is not.
timeout 20 arecord -q -D "$DEMO_MICROPHONE" -f S16_LE -r "$DEMO_RATE" -c 1 -d 3 "$folder/heard.wav" ||
  fail "capture"
level() { sox "$folder/heard.wav" -n trim "$1" "$2" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
awk -v a="$(level 0 0.9)" -v b="$(level 1 1.5)" 'BEGIN { exit !(a < 0.001 && b > 0.02) }' ||
  fail "lead-in $(level 0 0.9), speech $(level 1 1.5)"

# Each start of the microphone writes when its clock started, later with each start.
first_start=$(cat "$folder/microphone.start")
timeout 20 arecord -q -D "$DEMO_MICROPHONE" -f S16_LE -r "$DEMO_RATE" -c 1 -d 1 /dev/null ||
  fail "second capture"
second_start=$(cat "$folder/microphone.start")
[[ $first_start =~ ^[0-9]+$ && $second_start =~ ^[0-9]+$ && $second_start -gt $first_start ]] ||
  fail "microphone starts: '$first_start' then '$second_start'"

played_to_wav "$folder" "$folder/none.wav" && fail "a WAV from nothing played"
sox -q -n -r "$DEMO_RATE" -e signed -b 16 -c 1 -t raw - synth 0.5 sine 440 vol 0.5 |
  timeout 20 aplay -q -D "$DEMO_SPEAKERS" -t raw -f S16_LE -r "$DEMO_RATE" -c 1 || fail "playback"
played_to_wav "$folder" "$folder/played.wav" || fail "played_to_wav"
played=$(soxi -D "$folder/played.wav")
awk -v s="$played" 'BEGIN { exit !(s >= 0.5 && s < 0.8) }' || fail "played $played s"
# A looping microphone starts over after the utterance: its lead-in again, then its speech.
demo_devices "$folder" "$plugin" "good morning my friend" loop || fail "demo_devices loop"
frames=$(awk -v s="$seconds" -v r="$DEMO_RATE" 'BEGIN { printf "%d", (s + 1.5) * r }')
timeout 20 arecord -q -D "$DEMO_MICROPHONE" -f S16_LE -r "$DEMO_RATE" -c 1 -s "$frames" \
  "$folder/heard.wav" || fail "looped capture"
lead=$(awk -v s="$seconds" 'BEGIN { print s + 0.05 }')
speech=$(awk -v s="$seconds" 'BEGIN { print s + 1.05 }')
awk -v a="$(level "$lead" 0.85)" -v b="$(level "$speech" 0.4)" \
  'BEGIN { exit !(a < 0.001 && b > 0.02) }' ||
  fail "second lead-in $(level "$lead" 0.85), second speech $(level "$speech" 0.4)"
echo "demo audio: ok"
