#!/usr/bin/env bash
# Runs the window test on a sound server: a private PulseAudio server with speakers and a default
# microphone that hears what is played into its "voice" sink, then the test through
# run_smoke_test.sh (a network namespace, X server and session bus of its own).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/support/pulse_test_server.sh"
folder=$(mktemp -d)
trap 'stop_pulse_test_server; rm -rf "$folder"' EXIT
start_pulse_test_server "$folder/pulse" <<'PA' || exit 1
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=voice sink_properties=device.description=Voice
load-module module-remap-source master=voice.monitor source_name=microphone source_properties=device.description=Microphone
set-default-sink speakers
set-default-source microphone
PA
# The backend then presents the server's devices.
unset ALSA_CONFIG_PATH AUDIO_INPUT_DEVICE AUDIO_OUTPUT_DEVICE
"$here/run_smoke_test.sh" "$@"
