#!/usr/bin/env bash
# talvane-api on a sound server (a private PulseAudio) with the offline engines: the device list
# is the server's, the virtual cable comes and goes with the shell's install and removal, Broadcast
# plays into the cable, Listen plays to the default sink while the devices are polled, and a
# Listen session outlives the unloading of the sink it plays to.
# Usage: sound_server_test.sh LOCALCLOUD API
set -uo pipefail
localcloud=$1 api=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/offline_services.sh"
source "$root/scripts/demo_session.sh"
source "$root/tests/support/pulse_test_server.sh"
folder=$(mktemp -d)
recorders=()
poller=
cleanup() {
  [ -n "$poller" ] && kill "$poller" 2>/dev/null
  [ ${#recorders[@]} -gt 0 ] && kill "${recorders[@]}" 2>/dev/null
  stop_offline_services
  stop_pulse_test_server
  rm -rf "$folder"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  tail -n 40 "$folder/talvane-api.log" 2>/dev/null
  grep -h 'PERF streaming.t' "$folder/trace.log" 2>/dev/null
  exit 1
}

# What the test needs is part of the machine's setup: a missing piece is a failure, not a skip.
for tool in pulseaudio pactl parecord paplay sox od flite jq curl ss; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so" >/dev/null ||
  fail "ALSA's pulse plugin is not installed"

# Speakers, a headset, and the headset's microphone, which says what is played into "voice".
start_pulse_test_server "$folder/pulse" <<'PA' || fail "no PulseAudio"
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=headset sink_properties=device.description="USB\ Headset"
load-module module-null-sink sink_name=voice sink_properties=device.description=Voice
load-module module-remap-source master=voice.monitor source_name=headset_mic source_properties=device.description="USB\ Headset\ Microphone"
set-default-sink speakers
set-default-source headset_mic
PA

port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  ss -Htln "sport = :$candidate" | grep -q . || { port=$candidate; break; }
done
[ -n "$port" ] || fail "no free port"
unset ALSA_CONFIG_PATH AUDIO_INPUT_DEVICE AUDIO_OUTPUT_DEVICE
export HOME=$folder/home TALVANE_APP_DATA_DIR=$folder/data TALVANE_PERF_LOG=$folder/trace.log
mkdir -p "$HOME"
start_offline_services "$localcloud" "$api" "$folder" "$port" || fail "start"

devices() { curl -sf "$API_URL/api/audio/devices"; }
# expect JQ: the device list satisfies JQ.
expect() {
  local list
  list=$(devices) || fail "no device list"
  echo "$list" | jq -e "$1" >/dev/null || fail "device list: $1 in $list"
}
cable_package=$root/desktop/resources/installers/talvane-virtual-cable.pa
# What the shell's install does: every module line of its package, loaded into the server.
install_cable() {
  local module args
  grep '^load-module ' "$cable_package" | while read -r _ module args; do
    pactl load-module "$module" "$args" >/dev/null || return 1
  done
}
remove_cable() {
  pactl list short modules | awk '/talvane_cable/ { print $1 }' | sort -rn |
    while read -r id; do pactl unload-module "$id"; done
}

# --- The server's devices under their descriptions, with its defaults; no monitors.
expect '[.microphones[].name] == ["USB Headset Microphone"]'
expect '[.speakers[].name] == ["Speakers", "USB Headset", "Voice"]'
expect '[.microphones[] | select(.selected and .isSystemDefault) | .name] == ["USB Headset Microphone"]'
expect '[.speakers[] | select(.selected) | .name] == ["Speakers"]'
expect '.virtualAudioInstalled == false'

# --- The cable appears on refresh, virtual; its recording side is no microphone to pick. A fresh
# app state (the interface's Refresh) sees it too.
install_cable || fail "cable install"
curl -sf "$API_URL/api/app-state?fresh=1" | jq -e '.audioDevices.virtualAudioInstalled == true' \
  >/dev/null || fail "a fresh app state does not see the cable"
expect '.virtualAudioInstalled == true'
expect '[.microphones[] | select(.isVirtual and .disabled) | .name] == ["Talvane Virtual Cable Output"]'
expect '[.speakers[] | select(.isVirtual) | .name] == ["Talvane Virtual Cable Input"]'

demo_sign_in || fail "sign-in"
demo_api PATCH /api/settings '{"fromLanguage": "English", "toLanguage": "Spanish"}' >/dev/null ||
  fail "settings"
# One phrase without a pause, so the recogniser hears it as one segment with one translation.
flite -voice slt -t "The weather is very nice today." -o "$folder/utterance.wav" || fail "flite"

# record NAME DEVICE: records DEVICE into FOLDER/NAME.wav in the background.
record() {
  parecord -d "$2" --file-format=wav --rate=16000 --channels=1 "$folder/$1.wav" &
  recorders+=($!)
}
stop_recording() {
  kill -INT "${recorders[@]}" 2>/dev/null
  wait "${recorders[@]}" 2>/dev/null
  recorders=()
}
trace_count() { grep -c "PERF streaming.$1" "$folder/trace.log" 2>/dev/null; }
# speak: the microphone says the utterance; then waits (bounded) until it has been translated and
# every translation begun has been spoken to its end. Sets SPOKEN_FROM to the trace's first line
# of this utterance.
speak() {
  local before=$(($(trace_count tts_stream_done) + 0)) done started
  SPOKEN_FROM=$(($(cat "$folder/trace.log" 2>/dev/null | wc -l) + 1))
  paplay -d voice "$folder/utterance.wav" || fail "paplay"
  for _ in $(seq 600); do
    done=$(($(trace_count tts_stream_done) + 0))
    started=$(($(trace_count translate_start) + 0))
    [ "$done" -gt "$before" ] && [ "$done" -ge "$started" ] && return 0
    sleep 0.1
  done
  fail "the translation was not spoken"
}
# synthesized_seconds: how long the speech synthesised since SPOKEN_FROM lasts (its raw audio:
# 32-bit floats from Cartesia, 16-bit samples from ElevenLabs, both at 24000 Hz).
synthesized_seconds() {
  tail -n "+$SPOKEN_FROM" "$folder/trace.log" | awk '
    /PERF streaming.tts_request_start/ { rate = /provider=cartesia/ ? 96000 : 48000 }
    /PERF streaming.tts_stream_done/ { match($0, /bytes=[0-9]+/); s += substr($0, RSTART + 6, RLENGTH - 6) / rate }
    END { printf "%.2f\n", s }'
}
# expect_sound NAME SOUNDING SYNTHESIZED: a recording holds the synthesised speech whole. Speech
# sounds for most of its length; a stream cut or restarted loses a good part of it, and no more
# can sound than was synthesised.
expect_sound() {
  echo "$1: ${2} s sounding of ${3} s synthesised"
  awk -v s="$2" -v d="$3" 'BEGIN { exit !(d >= 0.5 && s >= 0.8 * d && s <= d + 0.05) }' ||
    fail "$1: ${2} s sounding of ${3} s synthesised"
}

# --- Broadcast: the Spanish speech reaches the cable's recording side.
record cable talvane_cable_output
demo_api POST /api/session/broadcast/start >/dev/null || fail "broadcast start"
speak
demo_api GET /api/session/status | jq -e '.running == true and .error == null' >/dev/null ||
  fail "broadcast not running: $(demo_api GET /api/session/status)"
demo_api POST /api/session/stop >/dev/null || fail "broadcast stop"
stop_recording
expect_sound "broadcast on the cable" "$(pulse_sound_seconds "$folder/cable.wav")" \
  "$(synthesized_seconds)"

# --- Listen plays to the default sink only, and polling the devices (while one comes and goes)
# neither cuts the audio nor the session.
pactl set-default-sink headset
expect '[.speakers[] | select(.selected) | .name] == ["USB Headset"]'
record headset headset.monitor
record speakers speakers.monitor
demo_api POST /api/session/test/start >/dev/null || fail "listen start"
# From here the microphone is open: a restart of the audio library would close it.
for _ in $(seq 200); do
  demo_api GET /api/session/status | jq -e '.ready == true' >/dev/null && break
  sleep 0.1
done
restarts_before=$(grep -c 'PORTAUDIO DEVICES REFRESHED' "$folder/talvane-api.log")
(
  while :; do
    curl -sf -o /dev/null "$API_URL/api/audio/devices" || echo "poll failed" >>"$folder/polls"
    echo ok >>"$folder/polls"
    sleep 0.5
  done
) &
poller=$!
dock_module=$(pactl load-module module-null-sink sink_name=usb2 sink_properties=device.description=Dock)
speak
kill "$poller"
wait "$poller" 2>/dev/null
poller=
demo_api GET /api/session/status | jq -e '.running == true and .error == null' >/dev/null ||
  fail "listen not running after polling: $(demo_api GET /api/session/status)"
[ "$(grep -c 'PORTAUDIO DEVICES REFRESHED' "$folder/talvane-api.log")" -eq "$restarts_before" ] ||
  fail "the audio library restarted during the session"
demo_api POST /api/session/stop >/dev/null || fail "listen stop"
stop_recording
grep -q 'poll failed' "$folder/polls" && fail "a device request failed during the session"
[ "$(grep -c ok "$folder/polls")" -ge 4 ] || fail "too few polls: $(cat "$folder/polls")"
expect_sound "listen on the chosen sink" "$(pulse_sound_seconds "$folder/headset.wav")" \
  "$(synthesized_seconds)"
other_seconds=$(pulse_sound_seconds "$folder/speakers.wav")
awk -v s="$other_seconds" 'BEGIN { exit !(s == 0) }' || fail "the other sink played ${other_seconds} s"

# --- After the session, refresh sees what changed meanwhile; the removed cable is gone.
expect '[.speakers[].name] | index("Dock") != null'
remove_cable
expect '.virtualAudioInstalled == false'
expect '[.microphones[].name, .speakers[].name] | map(select(test("Talvane"))) == []'

# wait_ready: the session's microphone is open (bounded).
wait_ready() {
  for _ in $(seq 200); do
    demo_api GET /api/session/status | jq -e '.ready == true' >/dev/null && return 0
    sleep 0.1
  done
  fail "the session did not become ready: $(demo_api GET /api/session/status)"
}
# expect_running WHAT: the session runs on without an error.
expect_running() {
  demo_api GET /api/session/status | jq -e '.running == true and .error == null' >/dev/null ||
    fail "$1: $(demo_api GET /api/session/status)"
}

# --- The chosen sink is unloaded while the translation plays to it: the session goes on without
# an error (the server moves the stream elsewhere, or a failed playback loses that utterance),
# the service answers, a stop comes back promptly, and a new session starts.
pactl set-default-sink usb2
expect '[.speakers[] | select(.selected) | .name] == ["Dock"]'
demo_api POST /api/session/test/start >/dev/null || fail "listen start on the dock"
wait_ready
writes_before=$(($(trace_count tts_first_playback_write) + 0))
ends_before=$(($(trace_count tts_stream_done) + $(grep -c 'TTS PLAY ERROR' "$folder/talvane-api.log")))
paplay -d voice "$folder/utterance.wav" || fail "paplay"
for _ in $(seq 600); do
  [ "$(($(trace_count tts_first_playback_write) + 0))" -gt "$writes_before" ] && break
  sleep 0.05
done
[ "$(($(trace_count tts_first_playback_write) + 0))" -gt "$writes_before" ] ||
  fail "nothing was played to the dock"
pactl unload-module "$dock_module" || fail "unloading the dock"
# The utterance's playback ends, played out or failed.
for _ in $(seq 600); do
  [ "$(($(trace_count tts_stream_done) + $(grep -c 'TTS PLAY ERROR' "$folder/talvane-api.log")))" \
    -gt "$ends_before" ] && break
  sleep 0.1
done
[ "$(($(trace_count tts_stream_done) + $(grep -c 'TTS PLAY ERROR' "$folder/talvane-api.log")))" \
  -gt "$ends_before" ] || fail "the playback never ended after its sink was unloaded"
expect_running "the session after its sink was unloaded"
curl -sf -o /dev/null "$API_URL/api/health" || fail "the service does not answer health"
stop_began=$(date +%s%N)
demo_api POST /api/session/stop >/dev/null || fail "stop after the sink was unloaded"
stop_ms=$((($(date +%s%N) - stop_began) / 1000000))
echo "stop after the sink was unloaded: ${stop_ms} ms"
# As in the fault matrix: the runner gives the engine 2.5 s to shut down, so a stop past 5 s hung.
[ "$stop_ms" -lt 5000 ] || fail "the stop took ${stop_ms} ms"
demo_api POST /api/session/test/start >/dev/null || fail "listen start after the dock went"
wait_ready
expect_running "the session after the dock went"
demo_api POST /api/session/stop >/dev/null || fail "the last stop"
echo "sound server: ok"
