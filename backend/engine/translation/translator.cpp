/*
 * Sends one source chunk per call to a language model's responses endpoint and keeps rolling
 * histories of what was said and translated. translate builds the prompt from the chunk, from
 * either the caller's context or recent sources, and from recent translations, then awaits the
 * blocking call_model on the worker executor. call_model turns transport failures and HTTP
 * statuses of 400 or more into errors and otherwise extracts the answer text. Only a non-empty
 * normalised answer is printed, logged and pushed onto both histories.
 */
#include "backend/engine/translation/translator.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/console.h"
#include "backend/engine/loop/blocking_call.h"
#include "backend/engine/core/engine_trace.h"
#include "backend/engine/core/transcript_words.h"
#include "backend/engine/core/translation_prompt.h"
#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {

namespace {

// At most four recent history entries feed a prompt, before the character limits trim them
// further.
constexpr std::size_t kHistoryInPrompt = 4;
// The usual client's own limits for a model call.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kCallTimeout = std::chrono::seconds(600);

// Appends, then drops from the front until at most kHistoryKept remain, so the 21st entry evicts
// the oldest.
void keep_last(std::deque<std::string>& history, std::string entry) {
  history.push_back(std::move(entry));
  while (history.size() > Translator::kHistoryKept) history.pop_front();
}

// "OpenAI request failed: HTTP 429: <the error's message, else the body>".
std::string http_error_text(const net::HttpResponse& response) {
  // The raw body stays the detail whenever it does not parse into an object carrying a string
  // error.message.
  std::string detail = response.body;
  nlohmann::json parsed = parse_json_bounded(response.body);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
      parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
    detail = parsed["error"]["message"].get<std::string>();
  }
  return "OpenAI request failed: HTTP " + std::to_string(response.status) + ": " + detail;
}

}  // namespace

// Walks output[].content[] and concatenates the parts typed output_text; for example, parts "Hel"
// and "lo" give "Hello". Malformed items are skipped, and a missing output array yields an empty
// success, so only a non-object body is an error.
Result<std::string> response_output_text(std::string_view body) {
  nlohmann::json parsed = parse_json_bounded(body);
  if (!parsed.is_object()) return Error{"OpenAI answered with something that is not JSON"};
  std::string text;
  auto output = parsed.find("output");
  if (output == parsed.end() || !output->is_array()) return text;
  for (const auto& item : *output) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      // A part without a "type" key compares as "" and is skipped.
      if (part.is_object() && part.value("type", "") == "output_text") {
        auto piece = part.find("text");
        if (piece != part.end() && piece->is_string()) text += piece->get<std::string>();
      }
    }
  }
  return text;
}

Translator::Translator(std::shared_ptr<Settings> settings, boost::asio::any_io_executor worker,
                       const Clock& clock, std::shared_ptr<net::ConnectionPool> pool)
    : settings_(std::move(settings)),
      worker_(std::move(worker)),
      client_(net::HttpClientOptions{std::move(pool), ""}),
      log_(clock, clock.wall()) {}

Result<std::string> Translator::call_model(const std::string& prompt) const {
  nlohmann::ordered_json body = {{"model", settings_->translation_model}, {"input", prompt}};
  net::HttpRequest request;
  request.method = net::Method::kPost;
  request.url = provider_url(settings_->openai_base_url, "/responses");
  request.headers = {{"Authorization", "Bearer " + settings_->api_key},
                     {"Content-Type", "application/json"}};
  // The replace handler substitutes invalid UTF-8 in the prompt instead of letting dump throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.connect_timeout = kConnectTimeout;
  request.timeout = kCallTimeout;
  // cancel_ is the token stop() trips; once tripped it stays cancelled, so this and every later
  // send fail.
  Result<net::HttpResponse> response = client_.send(request, cancel_);
  if (!response) return Error{response.error()};
  if (response->status >= 400) return Error{http_error_text(*response)};
  return response_output_text(response->body);
}

boost::asio::awaitable<Result<std::string>> Translator::translate(
    const std::string& source_chunk, const std::string& source_context) {
  const auto started = std::chrono::steady_clock::now();
  engine_perf_trace("translate_start", std::nullopt,
                    {{"chars", static_cast<long>(utf8_length(source_chunk))},
                     {"context_chars", static_cast<long>(utf8_length(source_context))}});
  // The histories are copied into vectors for recent_text before the suspension, while nothing
  // else writes them.
  std::vector<std::string> sources(source_history_.begin(), source_history_.end());
  std::vector<std::string> translations(translation_history_.begin(), translation_history_.end());
  // A caller's context wins, cut to its last kSourceContextChars characters; only an empty one
  // falls back to the recent source history.
  const std::string context = source_context.empty()
                                  ? recent_text(sources, kHistoryInPrompt, kSourceContextChars)
                                  : last_chars(source_context, kSourceContextChars);
  const std::string previous =
      recent_text(translations, kHistoryInPrompt, kPreviousTranslationChars);
  std::string prompt = translation_prompt(*settings_, source_chunk, context, previous);

  // Named, not temporary: g++ 12 may destroy a temporary argument of co_await twice.
  auto call = [this, prompt = std::move(prompt)] { return call_model(prompt); };
  // The event loop is free while the worker blocks in the HTTP call; an error returns here with
  // log and histories untouched.
  Result<std::string> answer = co_await run_blocking(worker_, call);
  if (!answer) co_return answer;
  std::string translation = normalize_text(*answer);
  engine_perf_trace("translate_done", started,
                    {{"chars", static_cast<long>(utf8_length(translation))}});
  // An answer that normalises to empty is still returned as success, but it is not recorded and
  // does not become context.
  if (!translation.empty()) {
    console_line("\n[translation] " + translation);
    log_.append("spoken", source_chunk);
    log_.append("translated", translation);
    // The source history keeps the chunk as given, while the history of translations keeps the
    // normalised text.
    keep_last(source_history_, source_chunk);
    keep_last(translation_history_, translation);
  }
  co_return translation;
}

}  // namespace talvane::engine
