/*
 * Runs espeak-ng's synchronous synthesis for one request at a time: a process-wide mutex guards
 * the library's global state, the library is initialised once on first use with its callback
 * registered, and each call sets voice and speed before handing espeak a Synthesis record as user
 * data. The callback turns espeak's samples into floats, resamples them to the request's rate and
 * passes each piece to the sink. A sink that returns false marks the synthesis stopped, and the
 * callback then asks espeak to abort. The batch call gathers every piece into one vector.
 */
#include "tools/localcloud/engines/espeak_synthesiser.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

#include "tools/localcloud/engines/offline_pair.h"
#include "tools/localcloud/engines/pcm_resampler.h"

namespace talvane::localcloud {
namespace {

// espeak-ng's state is global: one lock for every use of it in the process.
std::mutex& espeak_mutex() {
  static std::mutex mutex;
  return mutex;
}

// One synthesis in progress, reached from espeak's callback through the event's user data.
struct Synthesis {
  StreamResampler resampler;
  const SampleSink& sink;
  bool stopped = false;
};

// Samples become floats by dividing by 32768, so -32768 gives -1.0; returning 0 lets espeak go on,
// and without user data there is no synthesis to feed.
int on_samples(short* wav, int count, espeak_EVENT* events) {
  if (events == nullptr || events->user_data == nullptr) return 0;
  auto& synthesis = *static_cast<Synthesis*>(events->user_data);
  if (wav == nullptr || count <= 0 || synthesis.stopped) return synthesis.stopped ? 1 : 0;
  std::vector<float> input(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) input[static_cast<std::size_t>(i)] = wav[i] / 32768.0f;
  std::vector<float> out;
  synthesis.resampler.push(input.data(), input.size(), out);
  if (!out.empty() && !synthesis.sink(std::move(out))) synthesis.stopped = true;
  return synthesis.stopped ? 1 : 0;  // 1 asks espeak to abort
}

// espeak's output rate once initialised, or 0 when its data could not be loaded. Call with the
// lock held.
int espeak_rate() {
  // The lambda runs once; a failed initialisation is kept as 0, so later calls fail again without
  // retrying.
  static int rate = [] {
    int got = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 60, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (got <= 0) return 0;
    espeak_SetSynthCallback(on_samples);
    return got;
  }();
  return rate;
}

}  // namespace

EspeakSynthesiser::EspeakSynthesiser(EspeakOptions options) : options_(std::move(options)) {}

Status EspeakSynthesiser::start() {
  std::lock_guard lock(espeak_mutex());
  if (espeak_rate() <= 0) return Error{"espeak-ng could not load its data; install espeak-ng"};
  if (espeak_SetVoiceByName(options_.voice.c_str()) != EE_OK) {
    return Error{"espeak-ng has no voice \"" + options_.voice + "\""};
  }
  return ok_status();
}

Result<std::vector<float>> EspeakSynthesiser::synthesise(const SpeechRequest& request) {
  std::vector<float> samples;
  // This sink always accepts, so nothing aborts and every piece is appended in order.
  auto done = synthesise_stream(request, [&samples](std::vector<float> piece) {
    samples.insert(samples.end(), piece.begin(), piece.end());
    return true;
  });
  if (!done) return Error{done.error()};
  return samples;
}

Status EspeakSynthesiser::synthesise_stream(const SpeechRequest& request, const SampleSink& sink) {
  if (!request.language.empty() && !is_spanish(request.language)) {
    return Error{offline_pair_error("en", request.language)};
  }
  if (request.sample_rate <= 0) return Error{"the sample rate must be positive"};
  std::lock_guard lock(espeak_mutex());
  int rate = espeak_rate();
  if (rate <= 0) return Error{"espeak-ng could not load its data; install espeak-ng"};
  // The voice is set on every call because the library's voice is global and another instance may
  // have chosen a different one.
  if (espeak_SetVoiceByName(options_.voice.c_str()) != EE_OK) {
    return Error{"espeak-ng has no voice \"" + options_.voice + "\""};
  }
  espeak_SetParameter(espeakRATE, options_.words_per_minute, 0);
  Synthesis synthesis{StreamResampler(rate, request.sample_rate), sink};
  // The length counts the terminating NUL. With synchronous output every callback runs before this
  // returns, so the stack-held synthesis outlives them.
  auto result = espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8, nullptr, &synthesis);
  // An abort the sink asked for counts as success.
  if (result != EE_OK && !synthesis.stopped) return Error{"espeak-ng could not speak the text"};
  return ok_status();
}

}  // namespace talvane::localcloud
