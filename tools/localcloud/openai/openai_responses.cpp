/*
 * Emulates the Responses endpoint for translation. handle checks method and path, the bearer key
 * against the registry, the JSON body, "model" and "input", in that order. The first failure
 * becomes an OpenAI-style error object. The input is flattened to one prompt, split into a
 * TranslationRequest by parse_translation_prompt, and passed to the translator. Each accepted call
 * takes the next id and logs {model, input, output} under the mutex. The log stays bounded and is
 * read by prompts() and cleared by reset().
 */
#include "tools/localcloud/openai/openai_responses.h"

#include <chrono>

#include "common/bounded_json.h"
#include "common/text.h"
#include "tools/localcloud/http/request_fields.h"

namespace talvane::localcloud {

using nlohmann::json;

namespace {

// The log cap; above it the oldest entry is dropped, so prompts() returns at most this many.
constexpr std::size_t kMaxPrompts = 1000;

// Every error has the same four-field "error" object, with null param and code unless given. The
// dump with `replace` substitutes invalid UTF-8 instead of throwing.
HttpReply api_error(int status, const std::string& message, const json& param = nullptr,
                    const json& code = nullptr, const std::string& type = "invalid_request_error") {
  HttpReply reply;
  reply.status = status;
  reply.body =
      json{{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}}
          .dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

// The text between `start_marker` and `end_marker` (or the end), "(none)" read as empty.
std::string section(const std::string& prompt, const std::string& start_marker,
                    const std::string& end_marker) {
  auto start = prompt.find(start_marker);
  if (start == std::string::npos) return {};
  start += start_marker.size();
  auto end = end_marker.empty() ? std::string::npos : prompt.find(end_marker, start);
  // With `end` at npos, substr's count is npos, which means the rest of the string.
  std::string text = prompt.substr(start, end == std::string::npos ? end : end - start);
  return text == "(none)" ? std::string() : text;
}

// "input" as a string, or as a list of messages whose content is a string or a list of parts.
std::optional<std::string> input_text(const json& input) {
  if (input.is_string()) return input.get<std::string>();
  if (!input.is_array()) return std::nullopt;
  std::string text;
  auto add = [&text](const std::string& piece) {
    if (!text.empty()) text += '\n';
    text += piece;
  };
  for (const auto& message : input) {
    if (!message.is_object() || !message.contains("content")) return std::nullopt;
    const auto& content = message["content"];
    if (content.is_string()) {
      add(content.get<std::string>());
    } else if (content.is_array()) {
      for (const auto& part : content) {
        if (part.is_object() && part.contains("text") && part["text"].is_string()) {
          add(part["text"].get<std::string>());
        }
      }
    } else {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

// Example: the first line "You are an interpreter from English into Spanish." gives the source
// "English" and the target "Spanish". rfind splits at the last " into ", and the trailing period
// is dropped below. The "translate it into " form sets only the target.
TranslationRequest parse_translation_prompt(const std::string& prompt) {
  TranslationRequest request;
  const std::string chunk_marker = "\n\nNEW_CHUNK:\n";
  // Without the chunk marker, no languages or context are parsed.
  if (prompt.find(chunk_marker) == std::string::npos) {
    request.text = prompt;
    return request;
  }
  std::string first_line = prompt.substr(0, prompt.find('\n'));
  const std::string from = "interpreter from ";
  const std::string into = " into ";
  const std::string translate_into = "translate it into ";
  if (auto at = first_line.find(from); at != std::string::npos) {
    auto rest = first_line.substr(at + from.size());
    auto split = rest.rfind(into);
    if (split != std::string::npos) {
      request.source_language = rest.substr(0, split);
      request.target_language = rest.substr(split + into.size());
    }
  } else if (auto at = first_line.find(translate_into); at != std::string::npos) {
    request.target_language = first_line.substr(at + translate_into.size());
  }
  if (request.target_language.ends_with(".")) request.target_language.pop_back();
  // The context lies between SOURCE_CONTEXT and PREVIOUS_TRANSLATION, and the previous translation
  // runs up to the chunk marker. The text is everything after the chunk marker.
  request.context = section(prompt, "\nSOURCE_CONTEXT:\n", "\n\nPREVIOUS_TRANSLATION:\n");
  request.previous_translation = section(prompt, "\n\nPREVIOUS_TRANSLATION:\n", chunk_marker);
  request.text = section(prompt, chunk_marker, "");
  return request;
}

OpenAIResponsesService::OpenAIResponsesService(Translator& translator,
                                               const CredentialRegistry& credentials)
    : translator_(translator), credentials_(credentials) {}

HttpReply OpenAIResponsesService::handle(const HttpCall& call) {
  if (call.method != "POST" || call.path != "/v1/responses") {
    return api_error(404, "Invalid URL (" + call.method + " " + call.path + ")");
  }
  // A missing header and a wrong key get different 401 messages. Only the latter carries the code
  // "invalid_api_key".
  std::string authorization = call.header("Authorization");
  if (authorization.empty()) {
    return api_error(401,
                     "You didn't provide an API key. You need to provide your API key in an "
                     "Authorization header using Bearer auth (i.e. Authorization: Bearer "
                     "YOUR_KEY).");
  }
  std::string key = bearer_token(call);
  if (key.empty() || !credentials_.valid(Provider::OpenAI, key)) {
    return api_error(401, "Incorrect API key provided.", nullptr, "invalid_api_key");
  }
  auto body = parse_json_bounded(call.body);
  if (body.is_discarded() || !body.is_object()) {
    return api_error(400,
                     "We could not parse the JSON body of your request. (HINT: This likely "
                     "means you aren't using your HTTP library correctly.)");
  }
  // "model" must be a non-empty string. Its value is only echoed back and has no effect on the
  // translation.
  if (!body.contains("model") || !body["model"].is_string() ||
      body["model"].get<std::string>().empty()) {
    return api_error(400, "Missing required parameter: 'model'.", "model",
                     "missing_required_parameter");
  }
  std::optional<std::string> prompt;
  // An absent "input" leaves `prompt` empty, so it fails exactly like malformed input.
  if (body.contains("input")) prompt = input_text(body["input"]);
  if (!prompt) {
    return api_error(400, "Missing or invalid parameter: 'input'.", "input",
                     "missing_required_parameter");
  }
  std::string model = body["model"].get<std::string>();
  auto translation = translator_.translate(parse_translation_prompt(*prompt));
  // A translator error becomes a 500 "server_error", and nothing is logged for it.
  if (!translation) {
    return api_error(500, "The model failed: " + translation.error(), nullptr, nullptr,
                     "server_error");
  }

  // The id is taken under the same lock as the log append, so ids are unique and the log order
  // matches them. Ids are consumed only by successful calls.
  std::uint64_t n;
  {
    std::lock_guard lock(mutex_);
    n = next_id_++;
    prompts_.push_back({{"model", model}, {"input", *prompt}, {"output", *translation}});
    if (prompts_.size() > kMaxPrompts) prompts_.pop_front();
  }
  auto created = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // This is a rough estimate of four characters per token, plus one. For example, a 10-character
  // prompt gives 10/4+1 = 3 input tokens.
  auto input_tokens = prompt->size() / 4 + 1;
  auto output_tokens = translation->size() / 4 + 1;
  json content = json::array(
      {{{"type", "output_text"}, {"text", *translation}, {"annotations", json::array()}}});
  json response = {{"id", "resp_localcloud_" + std::to_string(n)},
                   {"object", "response"},
                   {"created_at", created},
                   {"status", "completed"},
                   {"error", nullptr},
                   {"incomplete_details", nullptr},
                   {"model", model},
                   {"output", json::array({{{"type", "message"},
                                            {"id", "msg_localcloud_" + std::to_string(n)},
                                            {"status", "completed"},
                                            {"role", "assistant"},
                                            {"content", content}}})},
                   {"usage",
                    {{"input_tokens", input_tokens},
                     {"output_tokens", output_tokens},
                     {"total_tokens", input_tokens + output_tokens}}}};
  HttpReply reply;
  reply.body = response.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

// Copies the log under the lock, so callers get a snapshot while requests keep arriving.
json OpenAIResponsesService::prompts() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& prompt : prompts_) out.push_back(prompt);
  return out;
}

// next_id_ is not reset, so response ids keep increasing across resets.
void OpenAIResponsesService::reset() {
  std::lock_guard lock(mutex_);
  prompts_.clear();
}

}  // namespace talvane::localcloud
