/*
 * Serves a Cartesia-style speech API with two routes: synthesis to raw audio and voice deletion.
 * handle first matches the route and then checks, in order, that an API key is present, that it is
 * valid for the Cartesia provider, and that the Cartesia-Version is known. An unknown route
 * therefore gets 404 before any key check. synthesise checks the JSON body field by field and the
 * voice against the shared VoiceBook, then starts a StreamedSynthesis whose chunks the reply pulls
 * one at a time at the pacing interval. delete_voice removes a voice from the same book.
 */
#include "tools/localcloud/cartesia/cartesia_api.h"

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/text.h"
#include "tools/localcloud/engines/streamed_synthesis.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"

namespace talvane::localcloud {

using nlohmann::json;

namespace {

// Wraps a JSON error in a whole, non-chunked service reply.
ServiceReply error_reply(int status, const std::string& message) {
  return whole_reply(json_error(message, status));
}

// A bearer token wins; "X-API-Key" is read, trimmed, only when there is no bearer token.
std::string api_key(const HttpCall& call) {
  std::string token = bearer_token(call);
  return token.empty() ? trim(call.header("X-API-Key")) : token;
}

}  // namespace

const std::set<std::string>& cartesia_versions() {
  static const std::set<std::string> versions = {"2024-06-10", "2024-11-13", "2025-04-16"};
  return versions;
}

CartesiaService::CartesiaService(Synthesiser& synthesiser, const CredentialRegistry& credentials,
                                 VoiceBook& voices, const StreamPacing& pacing)
    : synthesiser_(synthesiser), credentials_(credentials), voices_(voices), pacing_(pacing) {}

ServiceReply CartesiaService::handle(const HttpCall& call) {
  bool tts = call.method == "POST" && call.path == "/tts/bytes";
  // "/voices/" is 8 characters, so this needs a non-empty id with no further slash: "/voices/abc"
  // matches, but "/voices/" and "/voices/abc/x" do not.
  bool voice = call.method == "DELETE" && call.path.starts_with("/voices/") &&
               call.path.size() > 8 && call.path.find('/', 8) == std::string::npos;
  if (!tts && !voice) return error_reply(404, "Not found: " + call.method + " " + call.path);
  std::string key = api_key(call);
  if (key.empty()) return error_reply(401, "Missing API key");
  if (!credentials_.valid(Provider::Cartesia, key)) return error_reply(401, "Invalid API key");
  std::string version = call.header("Cartesia-Version");
  if (version.empty()) return error_reply(400, "The Cartesia-Version header is required");
  if (!cartesia_versions().contains(version)) {
    return error_reply(400, "Unsupported Cartesia-Version: " + version);
  }
  // substr(8) strips "/voices/", leaving the id.
  return tts ? synthesise(call) : delete_voice(call.path.substr(8));
}

ServiceReply CartesiaService::synthesise(const HttpCall& call) {
  auto body = parse_json_bounded(call.body);
  if (!body.is_object()) return error_reply(400, "The body must be a JSON object");
  if (text_member(body, "model_id").empty()) return error_reply(400, "model_id is required");
  std::string transcript = text_member(body, "transcript");
  if (transcript.empty()) return error_reply(400, "transcript must not be empty");
  // A missing voice becomes an empty object, which then fails the mode check with the same message
  // as a malformed one.
  const json voice = body.value("voice", json::object());
  if (!voice.is_object() || text_member(voice, "mode") != "id" ||
      text_member(voice, "id").empty()) {
    return error_reply(400, "voice must be {\"mode\": \"id\", \"id\": ...}");
  }
  const json format = body.value("output_format", json::object());
  if (!format.is_object() || text_member(format, "container") != "raw") {
    return error_reply(400, "output_format.container must be \"raw\" here");
  }
  std::string encoding = text_member(format, "encoding");
  if (encoding != "pcm_f32le" && encoding != "pcm_s16le") {
    return error_reply(400, "output_format.encoding must be pcm_f32le or pcm_s16le");
  }
  static const std::set<int> rates = {8000, 16000, 22050, 24000, 44100, 48000};
  // A missing or non-integer rate becomes 0, which is not in the set, so it gets the same 400 as
  // an unlisted rate such as 11025.
  int rate = format.contains("sample_rate") && format["sample_rate"].is_number_integer()
                 ? format["sample_rate"].get<int>()
                 : 0;
  if (!rates.contains(rate)) return error_reply(400, "output_format.sample_rate is not supported");
  std::string voice_id = text_member(voice, "id");
  // The voice is looked up only after the format checks, so format errors are reported before an
  // unknown voice.
  if (!voices_.exists(Provider::Cartesia, voice_id)) {
    return error_reply(404, "Voice not found: " + voice_id);
  }

  // The audio goes out as the engine makes it.
  bool f32 = encoding == "pcm_f32le";
  // Chunk size comes from the rate and the sample width: 4 bytes for pcm_f32le and 2 for
  // pcm_s16le.
  auto stream = StreamedSynthesis::start(
      synthesiser_, {transcript, voice_id, text_member(body, "language"), rate},
      f32 ? SampleEncoder(encode_f32le) : SampleEncoder(encode_s16le),
      pacing_.chunk_bytes(rate, f32 ? 4 : 2));
  // A synthesis that cannot start is answered with a whole 500 reply, before any audio is sent.
  if (!stream) return error_reply(500, "Synthesis failed: " + stream.error());
  ServiceReply reply;
  reply.reply.content_type = "application/octet-stream";
  reply.chunked = true;
  // The lambda holds its own copy of the stream handle, so the stream stays usable after this
  // function returns, while chunks are pulled.
  reply.next_chunk = [stream = *stream] { return stream->next(); };
  reply.chunk_interval = pacing_.interval();
  return reply;
}

// Success is 204 with the content type cleared, since there is no body.
ServiceReply CartesiaService::delete_voice(const std::string& voice_id) {
  if (!voices_.remove(Provider::Cartesia, voice_id)) {
    return error_reply(404, "Voice not found: " + voice_id);
  }
  ServiceReply reply;
  reply.reply.status = 204;
  reply.reply.content_type.clear();
  return reply;
}

}  // namespace talvane::localcloud
