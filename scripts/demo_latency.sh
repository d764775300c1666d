# Per-segment latency of the headless demo, sourced by scripts/run after scripts/demo_audio.sh.
#
# Measured on this machine's clock from three sources:
# - the end of each segment's words: the end of a burst of speech in what the demo microphone
#   plays (10 ms frames, a burst ends at 100 ms of quiet), placed in time by the moment the
#   engine's "mic_started" trace line was written;
# - when each engine trace line was written (TALVANE_PERF_LOG, stamped as it appears);
# - the durations the engine measures itself ("+N ms" of "translate_done" and
#   "tts_first_audio_byte").
# A segment's words end at the last burst that ended before its translation was asked for.
# Recognition is the time to the translation less the translation's own duration (so it holds the
# endpointing wait and the hand-off to the translator); "ours" is the first audio less the three
# stages. Stamps are read every 10 ms.

# demo_stamp_trace TRACE STAMPED: copies each trace line to STAMPED behind the clock time (s) it
# appeared, in the background; sets DEMO_STAMP_PID.
demo_stamp_trace() {
  : >>"$1"
  (
    exec 4<"$1"
    pending=
    while true; do
      while IFS= read -r line <&4 || { pending+=$line; false; }; do
        echo "$EPOCHREALTIME $pending$line"
        pending=
      done
      sleep 0.01
    done
  ) >"$2" &
  DEMO_STAMP_PID=$!
}

# demo_speech_ends FOLDER: the end of each burst of speech in the microphone's audio, in seconds
# from its start.
demo_speech_ends() {
  od -An -v -td2 -w960 "$1/microphone.raw" | awk '
    { peak = 0; for (i = 1; i <= NF; ++i) { v = $i < 0 ? -$i : $i; if (v > peak) peak = v } }
    peak > 600 { last = NR; speaking = 1; next }
    speaking && NR - last >= 10 { printf "%.2f\n", last / 100; speaking = 0 }
    END { if (speaking) printf "%.2f\n", last / 100 }'
}

# print_demo_latency FOLDER: one line per segment.
print_demo_latency() {
  local folder=$1 stamped=$1/trace.stamped
  [ -s "$stamped" ] || { echo "no trace to measure latency from"; return 0; }
  echo "Latency per segment, from the end of its words (ms):"
  demo_speech_ends "$folder/audio" | awk -v stamped="$stamped" '
    function ms(line) { return match(line, /\+[0-9.]+ms/) ? substr(line, RSTART + 1, RLENGTH - 3) : 0 }
    { ends[++bursts] = $1 }
    END {
      while ((getline line < stamped) > 0) {
        split(line, f, " "); t = f[1]
        if (line ~ /PERF streaming\.mic_started/ && !mic) mic = t
        else if (line ~ /PERF streaming\.translate_start/) ask[++asks] = t
        else if (line ~ /PERF streaming\.translate_done/) { done[++dones] = t; tr[dones] = ms(line) }
        else if (line ~ /PERF streaming\.tts_request_start/) tts[++ttss] = t
        else if (line ~ /PERF streaming\.tts_first_audio_byte/) syn[++syns] = ms(line)
        else if (line ~ /PERF streaming\.tts_first_playback_write/) play[++plays] = t
      }
      if (!mic) { print "  (the microphone never started)"; exit }
      for (k = 1; k <= dones; ++k) {
        words = mic
        for (b = 1; b <= bursts; ++b) if (mic + ends[b] <= ask[k]) words = mic + ends[b]
        recognition = (done[k] - words) * 1000 - tr[k]
        line = sprintf("  segment %d: translation %.0f, first audio ", k, (done[k] - words) * 1000)
        if (k <= plays) {
          total = (play[k] - words) * 1000
          overhead = total - recognition - tr[k] - syn[k]  # hand-offs after the translation
          line = line sprintf("%.0f = recognition %.0f + translation %.0f + synthesis %.0f + ours %.0f",
                              total, recognition, tr[k], syn[k], overhead)
        } else {
          line = line "(none)"
        }
        print line
      }
    }'
}
