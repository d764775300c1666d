#pragma once
// What a finished recording becomes: mono samples to a 16-bit WAV file, Base64, and the record
// the page receives, or the sentence explaining that too little was captured.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "desktop/recorder/audio_input.h"

namespace talvane::desktop {

struct NativeVoiceSample {
  std::string base64;
  std::string mime_type = "audio/wav";
  std::string filename = "personal-voice.wav";
  float duration_seconds = 0;
};

// The page's record: "base64", "mimeType", "filename", "durationSeconds" in that order.
nlohmann::ordered_json to_json(const NativeVoiceSample& sample);

// A 44-byte header and the samples as signed 16-bit integers, one channel, little-endian.
std::string write_wav_i16(const std::vector<float>& samples, int sample_rate);

// Appends the first channel's value of each frame (of `channels` interleaved samples; the last
// frame may be short) converted to -1.0 .. 1.0. kOther appends nothing.
void append_first_channel(SampleFormat format, const void* data, std::size_t samples, int channels,
                          std::vector<float>& out);

// The recording's result: a sample when at least half a second was captured, else the "too
// little audio" sentence, which names the larger of the captured duration and the wall-clock time
// (capped at 0.1 s).
Result<NativeVoiceSample> finish_recording(const std::vector<float>& samples, int sample_rate,
                                           double elapsed_seconds);

}  // namespace talvane::desktop
