#pragma once
// The control API under "/control" through which tests drive talvane-localcloud: scripts for
// the engines, keys, delays, faults, the recorded requests and a reset. Bad input gets a 4xx
// JSON error naming the problem. The endpoints are listed in the README.

#include <functional>

#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/deepgram/deepgram_listen.h"
#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/engines/scripted_recogniser.h"
#include "tools/localcloud/engines/scripted_translator.h"
#include "tools/localcloud/engines/tone_synthesiser.h"
#include "tools/localcloud/http/http_types.h"
#include "tools/localcloud/openai/openai_responses.h"
#include "tools/localcloud/server/fault_plan.h"
#include "tools/localcloud/server/request_log.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

struct ControlTargets {
  FaultPlan& faults;
  RequestLog& log;
  CredentialRegistry& credentials;
  ScriptedRecogniser& recogniser;
  ScriptedTranslator& translator;
  ToneSynthesiser& synthesiser;
  StreamPacing& pacing;
  DeepgramListenService& listen;
  OpenAIResponsesService& responses;
  std::function<void()> reset;  // back to the state at start
};

class ControlApi {
 public:
  explicit ControlApi(ControlTargets targets);
  // `call.path` is the full path, "/control/...".
  HttpReply handle(const HttpCall& call);

  // Controls of a service that plugs in from outside, under "/control/<name>"; the handler sees
  // the path after it. Register before the server starts.
  void add_section(const std::string& name, Handler handler);

 private:
  ControlTargets targets_;
  std::map<std::string, Handler> sections_;
};

// "openai", "deepgram", "cartesia", "elevenlabs"; nothing for other names.
std::optional<Provider> provider_named(const std::string& name);

}  // namespace talvane::localcloud
