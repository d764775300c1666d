# Per-segment latency of the headless demo, sourced by scripts/run after scripts/demo_audio.sh.
#
# Every moment is on the monotonic clock, from two sources:
# - the end of each segment's words: the end of a burst of speech in what the demo microphone
#   plays (10 ms frames, a burst ends at 100 ms of quiet), placed in time by the moment the
#   microphone's own clock started (the device writes it to microphone.start) and the time it
#   waited for a reader that fell behind before it (microphone.lost), which delays all after it;
# - the engine's trace (TALVANE_PERF_LOG): "clock_us" of each final transcript, segment cut,
#   translation answer and start of a segment's speech, and the "+N ms" of the speech request to
#   its first audio byte and to its first write to the speakers.
# A segment's words end at the burst nearest to where the recogniser placed its last word, among
# those that ended before the result it was cut from arrived.

# demo_speech_ends FOLDER: the end of each burst of speech in the microphone's audio, in seconds
# from its start.
demo_speech_ends() {
  od -An -v -td2 -w960 "$1/microphone.raw" | awk '
    { peak = 0; for (i = 1; i <= NF; ++i) { v = $i < 0 ? -$i : $i; if (v > peak) peak = v } }
    peak > 600 { last = NR; speaking = 1; next }
    speaking && NR - last >= 10 { printf "%.2f\n", last / 100; speaking = 0 }
    END { if (speaking) printf "%.2f\n", last / 100 }'
}

# demo_latency_lines TRACE START [LOST]: one line per segment, from the engine's trace, the
# microphone's start (microseconds) and its waits ("<frame> <frames>" at DEMO_RATE); the bursts'
# ends come on standard input.
demo_latency_lines() {
  awk -v trace="$1" -v start="$2" -v lost="${3:-/dev/null}" -v rate="${DEMO_RATE:-48000}" '
    # Fields are strings; the numeric ones are made numbers ("+ 0"), or "9.3" >= "10.2" holds.
    function field(line, name,   at) {
      return match(line, " " name "=[^ ]+") ? substr(line, RSTART + length(name) + 2, RLENGTH - length(name) - 2) : ""
    }
    function elapsed(line) { return match(line, / \+[0-9]+ms/) ? substr(line, RSTART + 2, RLENGTH - 4) : "" }
    function ms(us) { return int(us / 1000 + 0.5) }
    BEGIN { while ((getline line < lost) > 0) { split(line, w, " "); wait_at[++waits] = w[1] / rate; waited[waits] = w[2] / rate } }
    # A burst is where it is in the audio (the recogniser counts its times there) and when it was
    # played: later by every wait before it.
    {
      at[++bursts] = start + $1 * 1e6; late = 0
      for (i = 1; i <= waits && wait_at[i] <= $1; ++i) late += waited[i]
      ends[bursts] = at[bursts] + late * 1e6
    }
    END {
      while ((getline line < trace) > 0) {
        if (line ~ /PERF streaming\.transcript_final /) {
          final_end[++finals] = field(line, "audio_end") + 0; final_at[finals] = field(line, "clock_us") + 0
        } else if (line ~ /PERF streaming\.segment_cut /) {
          id = field(line, "segment"); order[++cuts] = id
          cut_end[id] = field(line, "audio_end") + 0; cut_at[id] = field(line, "clock_us") + 0
        } else if (line ~ /PERF streaming\.segment_translated /) {
          translated_at[field(line, "segment")] = field(line, "clock_us") + 0
        } else if (line ~ /PERF streaming\.segment_speech_start /) {
          speaking = field(line, "segment"); speech_at[speaking] = field(line, "clock_us") + 0
        } else if (line ~ /PERF streaming\.tts_first_audio_byte / && !(speaking in byte_ms)) {
          byte_ms[speaking] = elapsed(line)
        } else if (line ~ /PERF streaming\.tts_first_playback_write / && !(speaking in write_ms)) {
          write_ms[speaking] = elapsed(line)
        }
      }
      for (k = 1; k <= cuts; ++k) {
        id = order[k]
        # The result that brought the last word; a cut made on interim words is its own result.
        heard = cut_at[id]
        for (f = 1; f <= finals; ++f) {
          if (final_end[f] >= cut_end[id] - 0.005) { if (final_at[f] < heard) heard = final_at[f]; break }
        }
        words = start; best = -1
        for (b = 1; b <= bursts; ++b) {
          gap = at[b] - (start + cut_end[id] * 1e6); if (gap < 0) gap = -gap
          if (ends[b] <= heard && (best < 0 || gap < best)) { words = ends[b]; best = gap }
        }
        W = ms(words); F = ms(heard); C = ms(cut_at[id])
        line = sprintf("  segment %d: ", id + 1)
        if (!(id in translated_at)) { print line "(no translation)"; continue }
        T = ms(translated_at[id])
        line = line sprintf("translation %d, first audio ", T - W)
        parts = sprintf("recogniser %d + cut wait %d + translation %d", F - W, C - F, T - C)
        if (!(id in speech_at) || !(id in write_ms)) { print line "(none) = " parts; continue }
        S = ms(speech_at[id]); B = S + byte_ms[id]; P = S + write_ms[id]
        print line sprintf("%d = %s + behind previous %d + synthesis %d + playback start %d",
                           P - W, parts, S - T, B - S, P - B)
      }
    }'
}

# print_demo_latency FOLDER: one line per segment.
print_demo_latency() {
  local folder=$1 start
  [ -s "$folder/trace.log" ] || { echo "no trace to measure latency from"; return 0; }
  start=$(cat "$folder/audio/microphone.start" 2>/dev/null)
  [ -n "$start" ] || { echo "  (the microphone never started)"; return 0; }
  echo "Latency per segment, from the end of its words (ms):"
  demo_speech_ends "$folder/audio" |
    demo_latency_lines "$folder/trace.log" "$start" "$folder/audio/microphone.lost"
}
