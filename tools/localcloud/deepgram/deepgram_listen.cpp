/*
 * Emulates a streaming transcription websocket endpoint. `open` checks the path, then the
 * authorisation scheme paired with the credential's kind, then the query options and the
 * recogniser's support, and only then opens a recognition stream and hands it to a
 * ListenConversation. The conversation pushes binary audio into the stream and turns transcript
 * updates into Results messages through results_message. It also handles Finalize and CloseStream
 * text messages and closes when idle. Each accepted connection has a Record shared between the
 * service and its conversation, each guarded by its own mutex; `connections` reports the records
 * and `reset` forgets them.
 */
#include "tools/localcloud/deepgram/deepgram_listen.h"

#include <time.h>

#include <cstdio>

#include "common/bounded_json.h"
#include "common/text.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"

namespace talvane::localcloud {

using nlohmann::json;

namespace {

// Fixed prefix plus n modulo 10^12, zero-padded to 12 digits, e.g. n=42 ends in -000000000042. Ids
// repeat after 10^12 connections.
std::string request_id(std::uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu",
                static_cast<unsigned long long>(n % 1000000000000ULL));
  return text;
}

// The same id goes in the body and the dg-request-id header.
HttpReply refusal(int status, const std::string& code, const std::string& message,
                  const std::string& id) {
  HttpReply reply =
      json_reply({{"err_code", code}, {"err_msg", message}, {"request_id", id}}, status);
  reply.headers.emplace_back("dg-request-id", id);
  return reply;
}

// Only the exact strings "true" and "false" are taken; "True" or "1" is an error, and an absent
// flag gives the fallback.
Result<bool> flag(const std::map<std::string, std::string>& query, const std::string& name,
                  bool fallback) {
  auto it = query.find(name);
  if (it == query.end()) return fallback;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  return Error{"Invalid value for " + name + ": expected true or false"};
}

Result<int> whole_number(const std::string& text, const std::string& name, int low, int high) {
  try {
    std::size_t used = 0;
    // std::stoi throws on non-numeric or out-of-range text, and that falls through to the same
    // error. `used == size` refuses trailing characters such as "16000x".
    int value = std::stoi(text, &used);
    if (used == text.size() && value >= low && value <= high) return value;
  } catch (const std::exception&) {
  }
  return Error{"Invalid value for " + name + ": expected a whole number from " +
               std::to_string(low) + " to " + std::to_string(high)};
}

}  // namespace

// Held by the service for reporting and by one conversation for updates; every field is read or
// written under `mutex`.
struct DeepgramListenService::Record {
  std::mutex mutex;
  std::uint64_t id = 0;
  std::map<std::string, std::string> query;
  std::string auth_scheme;
  std::uint64_t audio_bytes = 0;
  double audio_seconds = 0;
  std::vector<std::string> text_messages;
  std::uint64_t results_sent = 0;
  // CPU the recogniser spent on this stream (its thread's time inside the stream's calls): what
  // recognition costs per second of audio, whatever else the machine is doing.
  double recognition_cpu_seconds = 0;
  // Empty until the conversation reports how it ended.
  std::string ended;
};

namespace {

// Text messages past this count are still acted on but no longer stored.
constexpr std::size_t kMaxRecordedMessages = 1000;

// CPU time of the calling thread only, so time spent waiting or running other threads is not
// counted.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class ListenConversation final : public WebsocketConversation {
 public:
  ListenConversation(ListenOptions options, std::unique_ptr<RecognitionStream> stream,
                     std::shared_ptr<DeepgramListenService::Record> record, std::string id,
                     std::chrono::milliseconds idle_timeout)
      : options_(std::move(options)),
        stream_(std::move(stream)),
        record_(std::move(record)),
        request_id_(std::move(id)),
        idle_timeout_(idle_timeout) {}

  std::vector<WebsocketAction> received_binary(std::string_view bytes) override {
    // Once closing, further audio is dropped without reaching the recogniser or the record.
    if (closing_) return {};
    auto actions = results(timed([&] { return stream_->push_audio(bytes); }));
    std::lock_guard lock(record_->mutex);
    record_->audio_bytes += bytes.size();
    // Audio length comes from the stream rather than from the byte count, so it follows the
    // stream's own format handling.
    record_->audio_seconds = stream_->audio_seconds();
    return actions;
  }

  std::vector<WebsocketAction> received_text(std::string_view text) override {
    {
      std::lock_guard lock(record_->mutex);
      // Recording happens before the closing check, so messages after CloseStream still appear in
      // the record.
      if (record_->text_messages.size() < kMaxRecordedMessages) {
        record_->text_messages.emplace_back(text);
      }
    }
    if (closing_) return {};
    auto message = parse_json_bounded(text);
    // A non-object, unparsable or typeless message yields an empty type and falls through to the
    // no-op return.
    std::string type =
        message.is_object() && message.contains("type") && message["type"].is_string()
            ? message["type"].get<std::string>()
            : std::string();
    // Finalize flushes pending results but keeps the stream open.
    if (type == "Finalize") return results(timed([&] { return stream_->finalize(); }));
    if (type == "CloseStream") {
      // Set before finalising so any later frame is ignored. The reply order is final results,
      // then Metadata, then a normal close with code 1000.
      closing_ = true;
      auto actions = results(timed([&] { return stream_->finalize(); }));
      actions.push_back(WebsocketAction::message(metadata_message().dump()));
      actions.push_back(WebsocketAction::close(1000, ""));
      return actions;
    }
    return {};  // "KeepAlive" and anything unknown only count as activity
  }

  std::vector<WebsocketAction> idle() override {
    // The close code 1011 and reason are sent, and closing_ stops any later frames from being
    // processed.
    closing_ = true;
    return {WebsocketAction::close(1011, "NET-0001")};
  }

  std::chrono::milliseconds idle_timeout() const override { return idle_timeout_; }
  double stream_seconds() const override { return stream_->audio_seconds(); }

  void ended(const std::string& how) override {
    std::lock_guard lock(record_->mutex);
    record_->ended = how;
  }

 private:
  // Runs one call into the recogniser, adding its CPU to the record.
  template <typename Call>
  std::vector<TranscriptUpdate> timed(Call call) {
    const double before = thread_cpu_seconds();
    auto updates = call();
    const double cpu = thread_cpu_seconds() - before;
    std::lock_guard lock(record_->mutex);
    record_->recognition_cpu_seconds += cpu;
    return updates;
  }

  std::vector<WebsocketAction> results(const std::vector<TranscriptUpdate>& updates) {
    std::vector<WebsocketAction> actions;
    for (const auto& update : updates) {
      // Interim updates are dropped unless interim_results was asked for; results_sent counts only
      // the messages actually queued.
      if (!update.is_final && !options_.interim_results) continue;
      actions.push_back(
          WebsocketAction::message(results_message(update, options_, request_id_).dump()));
    }
    std::lock_guard lock(record_->mutex);
    record_->results_sent += actions.size();
    return actions;
  }

  json metadata_message() const {
    return {{"type", "Metadata"},
            {"transaction_key", "deprecated"},
            {"request_id", request_id_},
            {"sha256", ""},
            {"duration", stream_->audio_seconds()},
            {"channels", options_.format.channels},
            {"models", json::array({options_.format.model})}};
  }

  ListenOptions options_;
  std::unique_ptr<RecognitionStream> stream_;
  std::shared_ptr<DeepgramListenService::Record> record_;
  std::string request_id_;
  std::chrono::milliseconds idle_timeout_;
  bool closing_ = false;
};

}  // namespace

// With only encoding=linear16 and sample_rate=16000, the result is 1 channel, model "base",
// language "en", 10 ms endpointing and all flags false. Any other encoding, or a missing
// sample_rate, is refused.
Result<ListenOptions> parse_listen_query(const std::map<std::string, std::string>& query) {
  ListenOptions options;
  auto& format = options.format;
  auto get = [&](const std::string& name, const std::string& fallback) {
    auto it = query.find(name);
    return it == query.end() ? fallback : it->second;
  };
  format.encoding = get("encoding", "");
  if (format.encoding != "linear16") {
    return Error{"Unsupported encoding: this service takes encoding=linear16 only"};
  }
  if (!query.contains("sample_rate")) return Error{"sample_rate is required with encoding"};
  auto rate = whole_number(query.at("sample_rate"), "sample_rate", 8000, 192000);
  auto channels = whole_number(get("channels", "1"), "channels", 1, 8);
  // Both values are parsed before either is checked, so a bad sample_rate is reported ahead of a
  // bad channel count.
  if (!rate) return Error{rate.error()};
  if (!channels) return Error{channels.error()};
  format.sample_rate = *rate;
  format.channels = *channels;
  format.model = get("model", "base");
  format.language = get("language", "en");
  std::string endpointing = get("endpointing", "10");
  if (endpointing == "false") {
    // "false" turns endpointing off, marked as -1; any other value must be 0 to 60000 ms.
    format.endpointing_ms = -1;
  } else {
    auto ms = whole_number(endpointing, "endpointing", 0, 60000);
    if (!ms) return Error{ms.error()};
    format.endpointing_ms = *ms;
  }
  auto interim = flag(query, "interim_results", false);
  auto punctuate = flag(query, "punctuate", false);
  auto smart = flag(query, "smart_format", false);
  // Reports the first invalid flag in the order interim_results, punctuate, smart_format.
  for (auto* value : {&interim, &punctuate, &smart}) {
    if (!*value) return Error{value->error()};
  }
  options.interim_results = *interim;
  options.punctuate = *punctuate;
  options.smart_format = *smart;
  return options;
}

json results_message(const TranscriptUpdate& update, const ListenOptions& options,
                     const std::string& id) {
  // smart_format implies punctuation, both for each word's punctuated_word and for the joined
  // transcript.
  const bool punctuated = options.punctuate || options.smart_format;
  json words = json::array();
  std::string transcript;
  // The minimum word confidence starting from 1.0, e.g. words at 0.9 and 0.7 give 0.7; with no
  // words, 0.0 and an empty transcript.
  double confidence = update.words.empty() ? 0.0 : 1.0;
  for (const auto& word : update.words) {
    json item = {{"word", word.word},
                 {"start", word.start},
                 {"end", word.end},
                 {"confidence", word.confidence}};
    if (punctuated) item["punctuated_word"] = word.punctuated_word;
    words.push_back(std::move(item));
    if (!transcript.empty()) transcript += ' ';
    transcript += punctuated ? word.punctuated_word : word.word;
    confidence = std::min(confidence, word.confidence);
  }
  return {{"type", "Results"},
          {"channel_index", {0, 1}},
          {"duration", update.duration},
          {"start", update.start},
          {"is_final", update.is_final},
          {"speech_final", update.speech_final},
          {"from_finalize", update.from_finalize},
          {"channel",
           {{"alternatives",
             json::array(
                 {{{"transcript", transcript}, {"confidence", confidence}, {"words", words}}})}}},
          {"metadata",
           {{"request_id", id},
            {"model_info", {{"name", options.format.model}, {"version", "localcloud"}}}}}};
}

DeepgramListenService::DeepgramListenService(Recogniser& recogniser,
                                             const CredentialRegistry& credentials)
    : recogniser_(recogniser), credentials_(credentials) {}

WebsocketOpening DeepgramListenService::open(const HttpCall& call) {
  std::uint64_t n;
  {
    std::lock_guard lock(mutex_);
    // The id is taken before any check, so refusals also carry a distinct id and use up a number.
    n = next_id_++;
  }
  std::string id = request_id(n);
  WebsocketOpening opening;
  if (call.path != "/v1/listen") {
    opening.refusal = refusal(404, "Not Found", "No websocket service at " + call.path, id);
    return opening;
  }
  // "Token <api key>" or "Bearer <access token>"; a credential under the other scheme is refused.
  auto [scheme, key] = authorization_of(call);
  // A missing or expired credential has no kind and is refused. A valid one passes only as "token"
  // with an API key or "bearer" with an access token.
  auto kind = credentials_.kind_of(Provider::Deepgram, key);
  const bool paired = kind && ((scheme == "token" && *kind == CredentialKind::ApiKey) ||
                               (scheme == "bearer" && *kind == CredentialKind::AccessToken));
  if (!paired) {
    opening.refusal = refusal(401, "INVALID_AUTH", "Invalid credentials.", id);
    return opening;
  }
  auto options = parse_listen_query(call.query);
  if (!options) {
    opening.refusal = refusal(400, "Bad Request", options.error(), id);
    return opening;
  }
  // Unsupported formats are refused with the recogniser's own message as a 400; a stream that
  // fails to open afterwards gives a 503.
  if (auto served = recogniser_.accepts(options->format); !served) {
    opening.refusal = refusal(400, "Bad Request", served.error(), id);
    return opening;
  }
  auto stream = recogniser_.open(options->format);
  if (!stream) {
    opening.refusal = refusal(503, "Service Unavailable", "The recogniser could not start.", id);
    return opening;
  }
  // The record is created and listed only after every check passes, so refused openings never
  // appear in connections().
  auto record = std::make_shared<Record>();
  record->id = n;
  record->query = call.query;
  record->auth_scheme = scheme;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  opening.conversation = std::make_unique<ListenConversation>(
      std::move(*options), std::move(stream), std::move(record), id,
      std::chrono::milliseconds(idle_timeout_ms_.load()));
  return opening;
}

json DeepgramListenService::connections() const {
  // Takes the service lock, then each record's lock in turn; conversations take only their
  // record's lock, so the two orders cannot conflict.
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& record : records_) {
    std::lock_guard record_lock(record->mutex);
    out.push_back({{"id", record->id},
                   {"query", record->query},
                   {"auth_scheme", record->auth_scheme},
                   {"audio_bytes", record->audio_bytes},
                   {"audio_seconds", record->audio_seconds},
                   {"text_messages", record->text_messages},
                   {"results_sent", record->results_sent},
                   {"recognition_cpu_seconds", record->recognition_cpu_seconds},
                   {"ended", record->ended}});
  }
  return out;
}

void DeepgramListenService::reset() {
  std::lock_guard lock(mutex_);
  // Drops only the service's references. Live conversations keep their records through the shared
  // pointer and keep updating them, but those records no longer appear in connections().
  records_.clear();
}

}  // namespace talvane::localcloud
