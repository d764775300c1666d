/*
 * Answers text-to-speech and voice-deletion calls. handle splits the path, matches one of the two
 * routes, and checks the xi-api-key header against the credential registry before calling
 * synthesise or delete_voice. Every refusal goes out as a JSON "detail" body: 422 for body
 * validation, otherwise the status chosen at the failing check. synthesise validates the query and
 * body in a fixed order, then renders audio through the shared Synthesiser, either whole or as
 * paced chunks from a StreamedSynthesis. delete_voice removes the voice from the shared VoiceBook,
 * so a later synthesis for that voice gets 404.
 */
#include "tools/localcloud/elevenlabs/elevenlabs_api.h"

#include "common/bounded_json.h"
#include "tools/localcloud/engines/streamed_synthesis.h"
#include "tools/localcloud/http/replies.h"

#include <nlohmann/json.hpp>

#include <map>

namespace talvane::localcloud {

using nlohmann::json;

namespace {

// Builds the {"detail": {"status", "message"}} shape used by every refusal except body validation.
// The code string is separate from the HTTP status.
ServiceReply detail_error(int status, const std::string& code, const std::string& message) {
  return whole_reply(json_reply({{"detail", {{"status", code}, {"message", message}}}}, status));
}

// A request body that fails validation, in the form of a 422 answer.
ServiceReply validation_error(const std::string& field, const std::string& message) {
  // The detail is a one-element array whose loc names the body field. For example, field "text"
  // gives loc ["body", "text"], and an empty field gives ["body", ""].
  json detail = json::array(
      {{{"type", "value_error"}, {"loc", json::array({"body", field})}, {"msg", message}}});
  return whole_reply(json_reply({{"detail", detail}}, 422));
}

// Path segments of "/v1/a/b/c" -> {"v1", "a", "b", "c"}.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  // Starting at 1 skips the leading slash. Because the loop runs while at <= size, a trailing
  // slash yields a final empty segment: "/v1/voices/" gives {"v1", "voices", ""}, which the routes
  // refuse through their non-empty checks. An empty path yields no segments at all.
  std::size_t at = 1;
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    out.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

}  // namespace

ElevenLabsService::ElevenLabsService(Synthesiser& synthesiser,
                                     const CredentialRegistry& credentials, VoiceBook& voices,
                                     const StreamPacing& pacing)
    : synthesiser_(synthesiser), credentials_(credentials), voices_(voices), pacing_(pacing) {}

ServiceReply ElevenLabsService::handle(const HttpCall& call) {
  auto parts = segments(call.path);
  // Matches POST /v1/text-to-speech/{voice} and POST /v1/text-to-speech/{voice}/stream. A fourth
  // segment other than "stream" falls through to 404.
  bool tts = call.method == "POST" && (parts.size() == 3 || parts.size() == 4) &&
             parts[0] == "v1" && parts[1] == "text-to-speech" && !parts[2].empty() &&
             (parts.size() == 3 || parts[3] == "stream");
  bool voice = call.method == "DELETE" && parts.size() == 3 && parts[0] == "v1" &&
               parts[1] == "voices" && !parts[2].empty();
  // Routing comes before the key check, so an unknown path answers 404 even without a key.
  if (!tts && !voice) {
    return detail_error(404, "not_found", "Not found: " + call.method + " " + call.path);
  }
  std::string key = call.header("xi-api-key");
  if (key.empty()) {
    return detail_error(401, "needs_authorization",
                        "Neither authorization header nor xi-api-key received, please provide "
                        "one.");
  }
  if (!credentials_.valid(Provider::ElevenLabs, key)) {
    return detail_error(401, "invalid_api_key", "Invalid API key");
  }
  // Only the stream route has four segments here, so the segment count alone picks streaming.
  return tts ? synthesise(call, parts[2], parts.size() == 4) : delete_voice(parts[2]);
}

ServiceReply ElevenLabsService::synthesise(const HttpCall& call, const std::string& voice_id,
                                           bool stream) {
  // Only raw PCM formats are served, each mapped to its sample rate in hertz. An absent
  // output_format falls back to the mp3 default, which is not in this table and is therefore
  // refused with 400.
  static const std::map<std::string, int> formats = {{"pcm_8000", 8000},   {"pcm_16000", 16000},
                                                     {"pcm_22050", 22050}, {"pcm_24000", 24000},
                                                     {"pcm_44100", 44100}, {"pcm_48000", 48000}};
  auto asked = call.query.find("output_format");
  std::string format = asked == call.query.end() ? "mp3_44100_128" : asked->second;
  auto rate = formats.find(format);
  if (rate == formats.end()) {
    return detail_error(400, "invalid_output_format",
                        "output_format " + format + " is not served here; use pcm_24000");
  }
  // Checks run in a fixed order: format, body shape, text, model_id, voice_settings, then voice
  // existence. A request with several faults reports only the first, and an unknown voice is
  // reported only for an otherwise valid body.
  auto body = parse_json_bounded(call.body);
  if (!body.is_object()) return validation_error("", "the body must be a JSON object");
  if (!body.contains("text") || !body["text"].is_string() ||
      body["text"].get<std::string>().empty()) {
    return validation_error("text", "Field required");
  }
  if (body.contains("model_id") && !body["model_id"].is_string()) {
    return validation_error("model_id", "must be a string");
  }
  if (body.contains("voice_settings")) {
    const auto& settings = body["voice_settings"];
    if (!settings.is_object()) return validation_error("voice_settings", "must be an object");
    // Each of these settings is optional, but when present it must be a number from 0 to 1
    // inclusive. A stability of 2 fails with the field "voice_settings.stability".
    for (const char* name : {"stability", "similarity_boost", "style"}) {
      if (!settings.contains(name)) continue;
      const auto& value = settings[name];
      if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 1) {
        return validation_error(std::string("voice_settings.") + name, "must be from 0 to 1");
      }
    }
    if (settings.contains("use_speaker_boost") && !settings["use_speaker_boost"].is_boolean()) {
      return validation_error("voice_settings.use_speaker_boost", "must be true or false");
    }
  }
  if (!voices_.exists(Provider::ElevenLabs, voice_id)) {
    return detail_error(404, "voice_not_found",
                        "A voice with the voice_id " + voice_id + " was not found.");
  }
  // The sample rate comes from the chosen format, so pcm_24000 gives 24000.
  SpeechRequest request{body["text"].get<std::string>(), voice_id, "", rate->second};
  ServiceReply reply;
  reply.reply.content_type = "audio/pcm";
  if (stream) {
    // The audio goes out as the engine makes it.
    auto synthesis = StreamedSynthesis::start(synthesiser_, std::move(request), encode_s16le,
                                              pacing_.chunk_bytes(rate->second, 2));
    if (!synthesis) return detail_error(500, "synthesis_failed", synthesis.error());
    // A streamed reply carries no body. It is pulled through next_chunk at the pacing interval,
    // each piece sized by the pacing for this rate at 2 bytes a sample to match encode_s16le.
    reply.chunked = true;
    reply.next_chunk = [synthesis = *synthesis] { return synthesis->next(); };
    reply.chunk_interval = pacing_.interval();
    return reply;
  }
  // Without streaming, the whole utterance is rendered before the reply, so the body has a known
  // length. The end-to-end test expects it to be byte-equal to the streamed body.
  auto samples = synthesiser_.synthesise(request);
  if (!samples) return detail_error(500, "synthesis_failed", samples.error());
  reply.reply.body = encode_s16le(*samples);
  return reply;
}

ServiceReply ElevenLabsService::delete_voice(const std::string& voice_id) {
  // remove reports whether the voice existed, so deleting the same voice twice gives 200 then 404.
  if (!voices_.remove(Provider::ElevenLabs, voice_id)) {
    return detail_error(404, "voice_not_found",
                        "A voice with the voice_id " + voice_id + " was not found.");
  }
  HttpReply reply;
  reply.body = json{{"status", "ok"}}.dump();
  return whole_reply(reply);
}

}  // namespace talvane::localcloud
