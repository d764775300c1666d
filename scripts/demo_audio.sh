# Audio devices for the headless demo, sourced by scripts/run: an ALSA capture device that
# speaks an English utterance made with flite, and a playback device that keeps what it plays.
# Both are defined in a configuration file of their own (ALSA_CONFIG_PATH) through the paced
# test plugin the build makes, so no sound card or sound server is needed and they run in real
# time like real devices.

DEMO_MICROPHONE="Talvane Demo Microphone"
DEMO_SPEAKERS="Talvane Demo Speakers"
DEMO_RATE=48000

# demo_devices FOLDER PLUGIN TEXT [loop]: writes FOLDER/asound.conf. The microphone gives one
# second of silence, TEXT spoken by flite's clearest voice, then silence (only silence for an
# empty TEXT; with "loop", the lead-in and TEXT again and again instead), and writes the moment
# its clock started to FOLDER/microphone.start (microseconds on the monotonic clock) and, to
# FOLDER/microphone.lost, each wait for a reader that fell behind ("<frame> <frames>"); the speakers
# append every frame played to FOLDER/played.raw (16-bit mono at DEMO_RATE).
demo_devices() {
  local folder=$1 plugin=$2 text=$3 loop=
  [ "${4:-}" = loop ] && loop="loop true "
  mkdir -p "$folder"
  if [ -z "$text" ]; then
    : >"$folder/microphone.raw"
  else
    flite -voice slt -t "$text" -o "$folder/utterance.wav" || return 1
    sox -q "$folder/utterance.wav" -t raw -r "$DEMO_RATE" -e signed -b 16 -c 1 \
      "$folder/microphone.raw" pad 1 0 || return 1
  fi
  : >"$folder/played.raw"
  cat >"$folder/asound.conf" <<CONF
pcm_type.talvane_paced { lib "$plugin" }
pcm."$DEMO_MICROPHONE" { type asym capture.pcm { type talvane_paced channels 1 rates [ $DEMO_RATE ] infile "$folder/microphone.raw" ${loop}startfile "$folder/microphone.start" lostfile "$folder/microphone.lost" } }
pcm."$DEMO_SPEAKERS" { type asym playback.pcm { type talvane_paced channels 1 rates [ $DEMO_RATE ] outfile "$folder/played.raw" } }
pcm.unopenable { type hw card 99 }
CONF
}

# demo_utterance_seconds FOLDER: how long the microphone speaks (lead-in included).
demo_utterance_seconds() {
  soxi -D "$1/utterance.wav" | awk '{ printf "%.2f\n", $1 + 1 }'
}

# played_to_wav FOLDER WAV: what the speakers played, as a WAV file; fails when nothing was played.
played_to_wav() {
  local folder=$1 wav=$2
  [ -s "$folder/played.raw" ] || return 1
  sox -q -t raw -r "$DEMO_RATE" -e signed -b 16 -c 1 "$folder/played.raw" "$wav"
}
