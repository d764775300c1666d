#pragma once
// The language model in the manner of OpenAI's Responses API ("POST /v1/responses"): checks
// the bearer key and the request, asks the translator for the text under "NEW_CHUNK:" of the
// interpreter prompt, and answers with a completed response whose output text is the
// translation. Every prompt is kept for tests to read.

#include <cstdint>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/engines/speech_engines.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// The pieces of the interpreter prompt. A prompt without the "NEW_CHUNK:" section is taken
// whole as the text.
TranslationRequest parse_translation_prompt(const std::string& prompt);

class OpenAIResponsesService {
 public:
  OpenAIResponsesService(Translator& translator, const CredentialRegistry& credentials);

  HttpReply handle(const HttpCall& call);

  // {"model", "input", "output"} for every accepted request, oldest first.
  nlohmann::json prompts() const;
  void reset();

 private:
  Translator& translator_;
  const CredentialRegistry& credentials_;
  mutable std::mutex mutex_;
  std::deque<nlohmann::json> prompts_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvane::localcloud
