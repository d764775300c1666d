#pragma once
// A synthesis running on its own thread while its audio goes out: the speech services take
// chunks of encoded audio from it as the engine makes them, instead of waiting for the whole.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

// Samples to bytes on the wire (encode_s16le, encode_f32le).
using SampleEncoder = std::function<std::string(const std::vector<float>&)>;

class StreamedSynthesis {
 public:
  // Starts the synthesis and waits for its first audio, so a request the engine refuses is still
  // answered with its error. `chunk_bytes` is a whole number of samples.
  static Result<std::shared_ptr<StreamedSynthesis>> start(Synthesiser& synthesiser,
                                                          SpeechRequest request,
                                                          SampleEncoder encode,
                                                          std::size_t chunk_bytes);
  // Stops the synthesis if it is still going, and waits for its thread.
  ~StreamedSynthesis();
  StreamedSynthesis(const StreamedSynthesis&) = delete;
  StreamedSynthesis& operator=(const StreamedSynthesis&) = delete;

  // The next chunk (`chunk_bytes` long, the last one shorter), waiting until it is made; nothing
  // once all of it has been taken. Audio already made when the engine fails still goes out.
  std::optional<std::string> next();

 private:
  StreamedSynthesis(SampleEncoder encode, std::size_t chunk_bytes)
      : encode_(std::move(encode)), chunk_bytes_(chunk_bytes) {}
  void run(Synthesiser& synthesiser, const SpeechRequest& request);

  SampleEncoder encode_;
  std::size_t chunk_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // encoded audio not yet taken
  bool finished_ = false;
  bool abandoned_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

}  // namespace talvane::localcloud
