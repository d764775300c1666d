// Arbitrary bytes as every input the emulator reads from a client or a test: request targets,
// prompts, scripts, faults, uploads, and the request bodies and websocket messages of each service.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bounded_json.h"
#include "tools/localcloud/cartesia/cartesia_api.h"
#include "tools/localcloud/deepgram/deepgram_listen.h"
#include "tools/localcloud/elevenlabs/elevenlabs_api.h"
#include "tools/localcloud/engines/scripted_recogniser.h"
#include "tools/localcloud/engines/scripted_translator.h"
#include "tools/localcloud/engines/tone_synthesiser.h"
#include "tools/localcloud/http/cors_policy.h"
#include "tools/localcloud/http/form_data.h"
#include "tools/localcloud/http/request_target.h"
#include "tools/localcloud/openai/openai_responses.h"
#include "tools/localcloud/server/fault_plan.h"
#include "tools/localcloud/server/request_guard.h"

using namespace talvane::localcloud;

namespace {

// Built once and kept across inputs. Every provider accepts the key "k", which is the key that
// post() and the websocket upgrade present, so calls get past the credential checks and the fuzzed
// bodies reach the parsers behind them.
struct Services {
  Services() {
    for (auto provider :
         {Provider::OpenAI, Provider::Deepgram, Provider::Cartesia, Provider::ElevenLabs}) {
      credentials.allow(provider, "k");
    }
    synthesiser.set_ms_per_character(1);
  }
  CredentialRegistry credentials;
  VoiceBook voices;
  StreamPacing pacing;
  ScriptedRecogniser recogniser;
  ScriptedTranslator translator;
  ToneSynthesiser synthesiser;
  // Members are built in declaration order, so the recogniser, translator, synthesiser,
  // credentials, voices and pacing already exist when these four services are constructed with
  // references to them.
  DeepgramListenService listen{recogniser, credentials};
  OpenAIResponsesService responses{translator, credentials};
  CartesiaService cartesia{synthesiser, credentials, voices, pacing};
  ElevenLabsService elevenlabs{synthesiser, credentials, voices, pacing};
};

// Each call carries the auth headers of all three HTTP services at once, so the same call passes
// the key check of whichever service handles it.
HttpCall post(const std::string& path, const std::string& body) {
  HttpCall call;
  call.method = "POST";
  call.path = path;
  call.body = body;
  call.headers["Authorization"] = "Bearer k";
  call.headers["Cartesia-Version"] = "2025-04-16";
  call.headers["xi-api-key"] = "k";
  call.query["output_format"] = "pcm_24000";
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static lives for the whole fuzzing run, so whatever an input loads into it has to be
  // undone before the next input.
  static Services services;
  std::string text(reinterpret_cast<const char*>(data), size);

  // The whole input is parsed as a request target, and the query taken from it is then fed to the
  // listen query parser.
  auto target = parse_target(text);
  (void)parse_listen_query(target.query);

  // The checks at the door read Host and Origin as sent; whatever they are, an answer may only
  // ever name an origin the policy allows.
  HttpCall door;
  door.method = "OPTIONS";
  door.path = target.path;
  // The same bytes go in as Host, Origin and the requested headers, so the door check and the
  // preflight both see arbitrary values in every field they read.
  door.headers["Host"] = text;
  door.headers["Origin"] = text;
  door.headers["Access-Control-Request-Method"] = "POST";
  door.headers["Access-Control-Request-Headers"] = text;
  (void)refusal_at_door(door, "127.0.0.1");
  // A CR or LF in any reply header value would split the header line, so either one traps, and so
  // does an allowed-origin value the policy rejects.
  for (const auto& [name, value] : preflight_reply(door).headers) {
    if (name == "Access-Control-Allow-Origin" && !is_allowed_origin(value)) __builtin_trap();
    if (value.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  (void)parse_translation_prompt(text);

  // An upload under a fixed boundary, and the input as a content type. A field read always lies
  // within the body.
  (void)form_data_boundary(text);
  // The boundary is fixed as "fuzz". A parse that succeeds must give at least one field and no
  // more than kMaxFormFields, and its values together cannot be longer than the input.
  if (auto fields = read_form_data(text, "fuzz")) {
    std::size_t bytes = 0;
    for (const auto& field : *fields) bytes += field.value.size();
    if (fields->empty() || fields->size() > kMaxFormFields || bytes > text.size()) __builtin_trap();
  }

  // A discarded document means the bounded parser rejected the input, and the script and fault
  // parsers run only on JSON it accepts.
  auto document = talvane::parse_json_bounded(text);
  if (!document.is_discarded()) {
    (void)parse_fault(document);
    (void)parse_translation_script(document);
    if (auto script = parse_transcription_script(document); script.ok()) {
      // A script that parses is loaded and driven with 3200 zero bytes and a finalize. The empty
      // load afterwards clears it, so the next input starts with no script.
      services.recogniser.load(*script);
      AudioFormat format;
      auto stream = services.recogniser.open(format);
      (void)stream->push_audio(std::string(3200, '\0'));
      (void)stream->finalize();
      services.recogniser.load({});
    }
  }

  (void)services.responses.handle(post("/v1/responses", text));
  (void)services.cartesia.handle(post("/tts/bytes", text));
  (void)services.elevenlabs.handle(post("/v1/text-to-speech/v/stream", text));

  // The upgrade uses a fixed, valid query and a "Token k" credential so the conversation opens.
  // The fuzzed bytes then arrive as both a text message and a binary message.
  HttpCall upgrade;
  upgrade.method = "GET";
  upgrade.path = "/v1/listen";
  upgrade.query = {{"encoding", "linear16"}, {"sample_rate", "16000"}};
  upgrade.headers["Authorization"] = "Token k";
  auto opening = services.listen.open(upgrade);
  if (opening.conversation) {
    (void)opening.conversation->received_text(text);
    (void)opening.conversation->received_binary(text);
  }
  // Both services are reset at the end of each input because, as statics, they outlive it.
  services.listen.reset();
  services.responses.reset();
  return 0;
}
