#pragma once
// The streaming transcriber: one websocket to the transcription service for the whole session.
// Capture blocks go up as they arrive (the microphone's readiness descriptor wakes the sender, no
// polling thread); recognition results come back and become word snapshots, pulled one at a time
// with next_snapshot(). Everything runs on the session's event loop; only stop() may be called
// from another thread. One connection per transcriber, never reconnected.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "backend/engine/audio/mic_stream.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/transcript_state.h"

namespace talvane::engine {

inline constexpr char kDeepgramCredentialsMissing[] =
    "DEEPGRAM_API_KEY or DEEPGRAM_ACCESS_TOKEN is missing";

// "multi" for the automatic-detection names, else the source language as set.
std::string deepgram_language(const std::string& source_lang);

// "{base}/v1/listen?model=...&...&language=..." with every value form-encoded.
std::string deepgram_listen_url(const Settings& settings);

class DeepgramTranscriber {
 public:
  // No I/O here; the connection opens with the first next_snapshot().
  DeepgramTranscriber(std::shared_ptr<Settings> settings, MicStream& mic,
                      boost::asio::any_io_executor executor);
  ~DeepgramTranscriber();
  DeepgramTranscriber(const DeepgramTranscriber&) = delete;
  DeepgramTranscriber& operator=(const DeepgramTranscriber&) = delete;

  // The next snapshot (final words, then interim words); none once the connection ended normally
  // or after stop(); an error when it could not open or broke. After the first none or error the
  // stream has ended and the audio sender and keep-alive have finished.
  boost::asio::awaitable<Result<std::optional<TranscriptSnapshot>>> next_snapshot();

  // Ends the stream: a pending next_snapshot() returns none at once. Any thread, any number of
  // times.
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace talvane::engine
