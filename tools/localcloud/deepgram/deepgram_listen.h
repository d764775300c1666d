#pragma once
// The live transcription websocket in the manner of Deepgram's "/v1/listen": the handshake's
// query and credentials are checked, binary messages carry linear16 audio, and "Results"
// messages come back from the recogniser. "KeepAlive" keeps an idle stream open, "Finalize"
// forces out the pending words and "CloseStream" finishes the stream and closes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/engines/speech_engines.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

// The stream options a client chose in the handshake query.
struct ListenOptions {
  AudioFormat format;
  bool interim_results = false;
  bool punctuate = false;
  bool smart_format = false;
};

// Reads the handshake query; the error is the sentence for a 400 answer.
Result<ListenOptions> parse_listen_query(const std::map<std::string, std::string>& query);

// The "Results" message for one recognition result.
nlohmann::json results_message(const TranscriptUpdate& update, const ListenOptions& options,
                               const std::string& request_id);

class DeepgramListenService {
 public:
  DeepgramListenService(Recogniser& recogniser, const CredentialRegistry& credentials);

  // The websocket handler: checks the upgrade request and starts a conversation.
  WebsocketOpening open(const HttpCall& call);

  // How long a stream may stay silent (no audio, no message) before the service closes it.
  void set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ms_ = timeout.count(); }

  // What each connection so far sent and received: {"id", "query", "auth_scheme",
  // "audio_bytes", "audio_seconds", "text_messages", "results_sent", "recognition_cpu_seconds",
  // "ended"}.
  nlohmann::json connections() const;
  void reset();

  struct Record;

 private:
  Recogniser& recogniser_;
  const CredentialRegistry& credentials_;
  std::atomic<long long> idle_timeout_ms_{10000};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvane::localcloud
