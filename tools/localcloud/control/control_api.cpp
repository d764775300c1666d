/*
 * Routes "/control" calls through which tests steer the emulator. Sections registered by
 * add_section are tried first by their "/control/<name>" prefix and get the rest of the path.
 * Next, GET and DELETE endpoints read or clear the request log, faults, connections and prompts;
 * any other method that is not POST gets 405, and an unmatched GET or DELETE gets 404. POST bodies
 * are parsed once as bounded JSON, and each POST endpoint here checks all of its input before
 * changing any target, so a 400 leaves the state unchanged.
 */
#include "tools/localcloud/control/control_api.h"

#include <nlohmann/json.hpp>

#include <map>

#include "common/bounded_json.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

using nlohmann::json;

namespace {

// The shared success body, {"ok": true}.
HttpReply done() {
  return json_reply({{"ok", true}});
}

// The whole-number member `name` within [low, high], if present.
Result<std::optional<int>> optional_int(const json& body, const char* name, int low, int high) {
  // An absent member is a success holding an empty optional. A present one must be an integer
  // within [low, high], compared as long long before narrowing to int, so 5000000000 is rejected
  // rather than wrapped.
  auto it = body.find(name);
  if (it == body.end()) return std::optional<int>();
  if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
    return Error{std::string("\"") + name + "\" must be a whole number from " +
                 std::to_string(low) + " to " + std::to_string(high)};
  }
  return std::optional<int>(it->get<int>());
}

// The list that GET /control returns as "endpoints".
const char* const kEndpoints[] = {
    "POST /control/reset",
    "POST /control/keys {\"provider\": \"openai|deepgram|cartesia|elevenlabs|all\", \"key\", "
    "\"kind\": \"api_key|access_token\"}",
    "POST /control/transcription/script {\"utterances\": [...]}",
    "GET /control/transcription/connections",
    "POST /control/translation/script {\"mapping\": {...}, \"transform\": \"tagged\"}",
    "GET /control/translation/prompts",
    ("POST /control/settings {\"deepgram_idle_timeout_ms\", \"stream_chunk_ms\", "
     "\"stream_interval_ms\", \"tone_ms_per_char\"}"),
    "POST /control/latency {\"prefix\", \"ms\"}",
    "POST /control/faults {\"kind\", \"prefix\", ...} (or a list of them)",
    "GET /control/faults",
    "DELETE /control/faults",
    "GET /control/requests?prefix=/openai",
    "DELETE /control/requests",
};

}  // namespace

// "all" is not in this map; the keys endpoint handles it before calling here.
std::optional<Provider> provider_named(const std::string& name) {
  static const std::map<std::string, Provider> names = {{"openai", Provider::OpenAI},
                                                        {"deepgram", Provider::Deepgram},
                                                        {"cartesia", Provider::Cartesia},
                                                        {"elevenlabs", Provider::ElevenLabs}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

ControlApi::ControlApi(ControlTargets targets) : targets_(std::move(targets)) {}

void ControlApi::add_section(const std::string& name, Handler handler) {
  sections_[name] = std::move(handler);
}

HttpReply ControlApi::handle(const HttpCall& call) {
  const std::string& path = call.path;
  const std::string& method = call.method;
  auto& t = targets_;

  // std::map visits sections in name order, and the first prefix to match wins. The match needs an
  // exact path or a "/" boundary, so section "foo" takes "/control/foo" (its handler sees "") and
  // "/control/foo/x", but not "/control/foobar".
  for (const auto& [name, handler] : sections_) {
    const std::string prefix = "/control/" + name;
    if (path == prefix || path.starts_with(prefix + "/")) {
      HttpCall relative = call;
      relative.path = path.substr(prefix.size());
      return handler(relative);
    }
  }

  // Reading endpoints.
  if (method == "GET") {
    if (path == "/control" || path == "/control/") return json_reply({{"endpoints", kEndpoints}});
    if (path == "/control/requests") {
      auto prefix = call.query.find("prefix");
      // Without a "prefix" query parameter the empty string is passed.
      return json_reply(t.log.list(prefix == call.query.end() ? "" : prefix->second));
    }
    if (path == "/control/faults") return json_reply(t.faults.describe());
    if (path == "/control/transcription/connections") return json_reply(t.listen.connections());
    if (path == "/control/translation/prompts") return json_reply(t.responses.prompts());
  }
  if (method == "DELETE") {
    if (path == "/control/requests") {
      t.log.clear();
      return done();
    }
    if (path == "/control/faults") {
      t.faults.clear_faults();
      return done();
    }
  }
  // Reached by GETs and DELETEs that matched nothing (404) and by any other method (405).
  if (method != "POST") {
    return json_error("no control endpoint " + method + " " + path + "; GET /control lists them",
                      method == "GET" || method == "DELETE" ? 404 : 405);
  }

  // Reset is handled before parsing, so it needs no body.
  if (path == "/control/reset") {
    t.reset();
    return done();
  }
  auto body = parse_json_bounded(call.body);
  // A discarded value marks a body that did not parse.
  if (body.is_discarded()) return json_error("the body must be JSON", 400);

  if (path == "/control/keys") {
    if (!body.is_object() || !body.contains("key") || !body["key"].is_string() ||
        body["key"].get<std::string>().empty()) {
      return json_error("\"key\" must be a non-empty string", 400);
    }
    std::string name = body.value("provider", std::string("all"));
    std::string key = body["key"].get<std::string>();
    // The default is a JSON string, so the comparisons below are JSON-to-string and accept only
    // those two strings.
    auto kind_name = body.value("kind", json("api_key"));
    if (kind_name != "api_key" && kind_name != "access_token") {
      return json_error("\"kind\" must be api_key or access_token", 400);
    }
    auto kind = kind_name == "api_key" ? CredentialKind::ApiKey : CredentialKind::AccessToken;
    // "all" grants the same key and kind to all four providers.
    if (name == "all") {
      for (auto provider :
           {Provider::OpenAI, Provider::Deepgram, Provider::Cartesia, Provider::ElevenLabs}) {
        t.credentials.allow(provider, key, kind);
      }
      return done();
    }
    auto provider = provider_named(name);
    if (!provider) {
      return json_error("\"provider\" must be openai, deepgram, cartesia, elevenlabs or all", 400);
    }
    t.credentials.allow(*provider, key, kind);
    return done();
  }
  if (path == "/control/transcription/script") {
    auto script = parse_transcription_script(body);
    if (!script) return json_error(script.error(), 400);
    t.recogniser.load(std::move(*script));
    return done();
  }
  if (path == "/control/translation/script") {
    auto script = parse_translation_script(body);
    if (!script) return json_error(script.error(), 400);
    t.translator.load(std::move(*script));
    return done();
  }
  if (path == "/control/settings") {
    if (!body.is_object()) return json_error("the settings must be a JSON object", 400);
    // All four settings are parsed and range-checked before any is applied, so one bad value
    // changes nothing.
    auto idle = optional_int(body, "deepgram_idle_timeout_ms", 0, 3600000);
    auto chunk = optional_int(body, "stream_chunk_ms", 1, 10000);
    auto interval = optional_int(body, "stream_interval_ms", 0, 10000);
    auto per_char = optional_int(body, "tone_ms_per_char", 0, 10000);
    // The first failure in the order idle, chunk, interval, per_char is the one reported.
    for (auto* value : {&idle, &chunk, &interval, &per_char}) {
      if (!*value) return json_error(value->error(), 400);
    }
    // Only the members that are present change their setting; absent ones keep their values.
    if (*idle) t.listen.set_idle_timeout(std::chrono::milliseconds(**idle));
    if (*chunk) t.pacing.chunk_ms = **chunk;
    if (*interval) t.pacing.interval_ms = **interval;
    if (*per_char) t.synthesiser.set_ms_per_character(**per_char);
    return done();
  }
  if (path == "/control/latency") {
    if (!body.is_object() || !body.contains("prefix") || !body["prefix"].is_string() ||
        !body["prefix"].get<std::string>().starts_with("/")) {
      return json_error("\"prefix\" must be a path starting with /", 400);
    }
    // optional_int accepts absence, so a separate check is needed to make "ms" required.
    auto ms = optional_int(body, "ms", 0, 600000);
    if (!ms) return json_error(ms.error(), 400);
    if (!*ms) return json_error("\"ms\" is required", 400);
    t.faults.set_latency(body["prefix"].get<std::string>(), std::chrono::milliseconds(**ms));
    return done();
  }
  if (path == "/control/faults") {
    std::vector<Fault> faults;
    // A single object is wrapped into a one-element array. Every item is parsed before any is
    // added, so one bad item in a list adds none of them.
    for (const auto& item : body.is_array() ? body : json::array({body})) {
      auto fault = parse_fault(item);
      if (!fault) return json_error(fault.error(), 400);
      faults.push_back(std::move(*fault));
    }
    for (auto& fault : faults) t.faults.add(std::move(fault));
    return done();
  }
  // A POST to any other path is a 404 that points to the endpoint list.
  return json_error("no control endpoint POST " + path + "; GET /control lists them", 404);
}

}  // namespace talvane::localcloud
