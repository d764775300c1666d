# A private PulseAudio server for tests, sourced by them: its own runtime folder, home and start
# script, so the machine's sound setup (if any) is never touched. Needs pulseaudio and pactl.

# start_pulse_test_server FOLDER: starts pulseaudio with the start script on standard input (the
# native protocol is added first) and waits until it answers. Exports XDG_RUNTIME_DIR and
# PULSE_SERVER for its clients and sets PULSE_TEST_PID.
start_pulse_test_server() {
  local folder=$1
  mkdir -p "$folder/runtime" "$folder/home"
  chmod 700 "$folder/runtime"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$folder/runtime/native"
    cat
  } >"$folder/server.pa"
  export XDG_RUNTIME_DIR=$folder/runtime PULSE_SERVER=unix:$folder/runtime/native
  # As root it warns that it is not meant to run as root, and runs.
  HOME=$folder/home pulseaudio -n -F "$folder/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm >"$folder/pulseaudio.log" 2>&1 &
  PULSE_TEST_PID=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$PULSE_TEST_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/pulseaudio.log" >&2
  echo "the test's PulseAudio server did not come up" >&2
  return 1
}

# stop_pulse_test_server: ends the server and waits for it.
stop_pulse_test_server() {
  [ -n "${PULSE_TEST_PID:-}" ] || return 0
  kill -TERM "$PULSE_TEST_PID" 2>/dev/null
  wait "$PULSE_TEST_PID" 2>/dev/null
  PULSE_TEST_PID=
}

# pulse_sound_seconds WAV: how much of WAV sounds, in seconds: its 10 ms stretches whose peak is
# above 1% of full scale. Silence a stream's underrun adds counts nothing; audio lost counts less.
pulse_sound_seconds() {
  sox -q "$1" -t s16 -r 16000 -c 1 - 2>/dev/null | od -An -v -t d2 -w2 |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > peak) peak = v
           if (++n == 160) { if (peak > 327) sounding++; n = 0; peak = 0 } }
         END { printf "%.2f\n", sounding / 100 }'
}
