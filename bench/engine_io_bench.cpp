// The engine's I/O hot paths against their budgets (each figure is printed with a "budget_us"
// counter beside it):
// - a transcription result to the snapshot handed on, with a two-hour session's word list;
// - the first read of synthesis audio to the first frames written to a real output device;
// - conversion and resampling of provider audio, in samples per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/bounded_json.h"
#include "backend/engine/speech/audio_output.h"
#include "backend/engine/core/pcm_convert.h"
#include "backend/engine/speech/speech_synthesis.h"
#include "backend/engine/core/transcript_state.h"
#include "tests/support/alsa_test_config.h"

namespace {

using namespace talvane::engine;

const char* const kSpeech[] = {"we",   "think", "that",   "tomorrow", "будет", "хорошая",
                               "noon", "в",     "офисе,", "Привет",   "the",   "meeting"};

std::string results_message(double from, int words, bool is_final) {
  std::string list;
  for (int i = 0; i < words; ++i) {
    const double start = from + 0.3 * i;
    if (i > 0) list += ',';
    list += R"({"word":")" + std::string(kSpeech[i % std::size(kSpeech)]) + R"(","start":)" +
            std::to_string(start) + R"(,"end":)" + std::to_string(start + 0.25) +
            R"(,"confidence":0.98})";
  }
  return std::string(R"({"type":"Results","is_final":)") + (is_final ? "true" : "false") +
         R"(,"channel":{"alternatives":[{"transcript":"...","words":[)" + list + "]}]}}";
}

// Budget 0.5 ms: an interim result read and turned into a snapshot over 18,000 final words.
void BM_TranscriberMessageToSnapshot(benchmark::State& state) {
  TranscriptState transcript;
  double t = 0;
  // Two hours of speech, finalised 9 words at a time (distinct phrases so none is dropped).
  for (int batch = 0; batch < 2000; ++batch) {
    std::string message = results_message(t, 9, true);
    auto parsed = talvane::parse_json_bounded(message);
    auto result = read_recognition_result(parsed);
    // Make each phrase unique: the batch number as a word.
    result->words.push_back({std::to_string(batch), t + 2.7, t + 2.75, true});
    transcript.apply(*result);
    t += 3.0;
  }
  const std::string interim = results_message(t, 6, false);
  for (auto _ : state) {
    auto parsed = talvane::parse_json_bounded(interim);
    auto result = read_recognition_result(parsed);
    benchmark::DoNotOptimize(transcript.apply(*result));
  }
  state.counters["final_words"] = static_cast<double>(transcript.final_words().size());
  state.counters["budget_us"] = 500;
}
BENCHMARK(BM_TranscriberMessageToSnapshot)->Unit(benchmark::kMicrosecond);

std::string float_audio(std::size_t bytes) {
  std::string audio(bytes, '\0');
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    float value = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 0.8);
    std::memcpy(&audio[i], &value, 4);
  }
  return audio;
}

// Samples per second through carry, float conversion and resampling to 48000 Hz stereo.
void BM_ConvertAndResample(benchmark::State& state) {
  const std::string read = float_audio(kMaxReadBytes);
  StreamDecoder decoder(/*float_samples=*/true, 48000, 2);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode(read));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(read.size() / 4));
}
BENCHMARK(BM_ConvertAndResample);

// Budget 5 ms: the first 4096-byte read decoded and its first frames written to an open
// 48000 Hz stereo stream on an ALSA device (opening happens when the headers arrive, before the
// first byte).
void BM_FirstByteToFirstWrite(benchmark::State& state) {
  static talvane::testing::AlsaTestConfig alsa({talvane::testing::AlsaTestDevice{
      "Bench Speakers", talvane::testing::AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  const std::string read = float_audio(kMaxReadBytes);
  const std::optional<DeviceRef> device = DeviceRef(std::string("Bench Speakers"));
  for (auto _ : state) {
    state.PauseTiming();
    auto output = AudioOutput::open(device, 48000, 2);
    if (!output) {
      state.SkipWithError(output.error().c_str());
      return;
    }
    state.ResumeTiming();
    StreamDecoder decoder(/*float_samples=*/true, 48000, 2);
    Samples frames = decoder.decode(read);
    // The first 5 ms of frames: the device takes them at once; the rest of the read waits for
    // room as playback goes on, which is the device's pace, not our latency.
    const std::size_t first = std::min<std::size_t>(frames.size(), 240 * 2);
    auto written = (*output)->write(std::span<const std::int16_t>(frames.data(), first));
    state.PauseTiming();
    if (!written) state.SkipWithError(written.error().c_str());
    (void)(*output)->abort();
    (void)(*output)->finish();
    state.ResumeTiming();
  }
  state.counters["budget_us"] = 5000;
}
BENCHMARK(BM_FirstByteToFirstWrite)->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
