#pragma once
// talvane-localcloud assembled: the provider emulators with their scripted engines, the control
// API and the server, on one loopback port. The hosted and account services plug in through
// `router()` before `start()`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "tools/localcloud/cartesia/cartesia_api.h"
#include "tools/localcloud/control/control_api.h"
#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/credentials/voice_book.h"
#include "tools/localcloud/deepgram/deepgram_listen.h"
#include "tools/localcloud/elevenlabs/elevenlabs_api.h"
#include "tools/localcloud/engines/scripted_recogniser.h"
#include "tools/localcloud/engines/scripted_translator.h"
#include "tools/localcloud/engines/tone_synthesiser.h"
#include "tools/localcloud/openai/openai_responses.h"
#include "tools/localcloud/server/fault_plan.h"
#include "tools/localcloud/server/http_server.h"
#include "tools/localcloud/server/request_log.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

// Where each service lives below the base URL.
inline constexpr const char* kHostedPrefix = "/hosted";
inline constexpr const char* kSupabasePrefix = "/supabase";
inline constexpr const char* kDeepgramPrefix = "/deepgram";
inline constexpr const char* kOpenAIPrefix = "/openai";
inline constexpr const char* kCartesiaPrefix = "/cartesia";
inline constexpr const char* kElevenLabsPrefix = "/elevenlabs";

struct LocalCloudOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  int threads = 4;
  // Longest wait for a request's header and body.
  std::chrono::milliseconds read_timeout{10000};
  std::string state_dir;  // where services keep files; empty: they keep nothing on disk
  // Keys a provider accepts for as long as the process runs (no provider: all four), besides
  // the credentials the hosted service issues.
  std::vector<std::pair<std::optional<Provider>, std::string>> provider_keys;
  // Engines behind the providers; empty: the scripted recogniser and translator and the tone
  // synthesiser, which the control API scripts.
  std::shared_ptr<Recogniser> recogniser;
  std::shared_ptr<Translator> translator;
  std::shared_ptr<Synthesiser> synthesiser;
};

class LocalCloud {
 public:
  explicit LocalCloud(LocalCloudOptions options);
  ~LocalCloud();
  LocalCloud(const LocalCloud&) = delete;
  LocalCloud& operator=(const LocalCloud&) = delete;

  const LocalCloudOptions& options() const { return options_; }
  ServiceRouter& router() { return router_; }
  CredentialRegistry& credentials() { return credentials_; }
  // Runs on every reset, after the emulator's own state is back to its start.
  void add_reset_hook(std::function<void()> hook) { reset_hooks_.push_back(std::move(hook)); }
  // Test controls of a plugged-in service under "/control/<name>"; register before start().
  void add_control_section(const std::string& name, Handler handler) {
    control_.add_section(name, std::move(handler));
  }

  Status start();
  void stop();
  void reset();

  int port() const { return port_; }
  std::string http_url() const;  // "http://127.0.0.1:<port>"
  // {"hosted", "http://127.0.0.1:<port>/hosted"}, ... in a fixed order, the control API last.
  std::vector<std::pair<std::string, std::string>> service_urls() const;

 private:
  LocalCloudOptions options_;
  CredentialRegistry credentials_;
  FaultPlan faults_;
  RequestLog log_;
  VoiceBook voices_;
  StreamPacing pacing_;
  ScriptedRecogniser recogniser_;
  ScriptedTranslator translator_;
  ToneSynthesiser synthesiser_;
  DeepgramListenService listen_;
  OpenAIResponsesService responses_;
  CartesiaService cartesia_;
  ElevenLabsService elevenlabs_;
  ControlApi control_;
  ServiceRouter router_;
  std::vector<std::function<void()>> reset_hooks_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace talvane::localcloud
