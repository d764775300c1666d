/*
 * Turns test-supplied JSON into Fault values and keeps them, with per-prefix delays, in a
 * mutex-guarded FaultPlan that the server consults on each request. parse_fault checks each member
 * against a range or form and fills defaults for absent ones. add appends to a queue that
 * take_http and take_websocket search in insertion order; each match counts `times` down, and a
 * fault is dropped once it reaches zero. Latencies are looked up by the longest matching path
 * prefix.
 */
#include "tools/localcloud/server/fault_plan.h"

#include <nlohmann/json.hpp>

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// One table maps JSON kind names to Kind values for both parsing and reporting; its seven keys are
// exactly the kinds parse_fault accepts.
const std::map<std::string, Fault::Kind>& kind_names() {
  static const std::map<std::string, Fault::Kind> names = {
      {"status", Fault::Kind::Status},         {"stall", Fault::Kind::Stall},
      {"disconnect", Fault::Kind::Disconnect}, {"ws_close", Fault::Kind::WsClose},
      {"ws_drop", Fault::Kind::WsDrop},        {"ws_malformed", Fault::Kind::WsMalformed},
      {"ws_stall", Fault::Kind::WsStall}};
  return names;
}

std::string kind_name(Fault::Kind kind) {
  for (const auto& [name, value] : kind_names()) {
    if (value == kind) return name;
  }
  // Every Kind has an entry in the table, so the loop returns before this fallback.
  return "status";
}

// An integer member within [low, high], or `fallback` when it is absent.
Result<long long> integer_member(const json& doc, const char* name, long long fallback,
                                 long long low, long long high) {
  // Only integer JSON values pass, so 2.0 or "3" are refused; both bounds are inclusive, e.g.
  // status 599 passes and 600 fails.
  auto it = doc.find(name);
  if (it == doc.end()) return fallback;
  if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
    return Error{std::string("\"") + name + "\" must be a whole number from " +
                 std::to_string(low) + " to " + std::to_string(high)};
  }
  return it->get<long long>();
}

// An explicit null is present but not a string, so it is an error rather than the fallback.
Result<std::string> string_member(const json& doc, const char* name, std::string fallback) {
  auto it = doc.find(name);
  if (it == doc.end()) return fallback;
  if (!it->is_string()) return Error{std::string("\"") + name + "\" must be a string"};
  return it->get<std::string>();
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// A plain string-prefix test, so "/deepgram" also matches "/deepgramx"; an empty method matches
// every method.
bool matches(const Fault& fault, std::string_view method, std::string_view path) {
  return path.starts_with(fault.prefix) && (fault.method.empty() || fault.method == method);
}

}  // namespace

Result<Fault> parse_fault(const json& doc) {
  if (!doc.is_object()) return Error{"a fault must be a JSON object"};
  Fault fault;
  auto kind = string_member(doc, "kind", "status");
  if (!kind) return Error{kind.error()};
  auto named = kind_names().find(*kind);
  if (named == kind_names().end()) {
    return Error{
        "\"kind\" must be one of status, stall, disconnect, ws_close, ws_drop, "
        "ws_malformed, ws_stall"};
  }
  fault.kind = named->second;
  auto prefix = string_member(doc, "prefix", "");
  auto method = string_member(doc, "method", "");
  auto content_type = string_member(doc, "content_type", "application/json");
  auto reason = string_member(doc, "reason", "");
  // The default is an unterminated JSON object, so a ws_malformed fault without `text` sends a
  // message that does not parse as JSON.
  auto text = string_member(doc, "text", "{\"type\": \"Results\", ");
  for (auto* member : {&prefix, &method, &content_type, &reason, &text}) {
    if (!*member) return Error{member->error()};
  }
  if (!prefix->starts_with("/")) return Error{"\"prefix\" must be a path starting with /"};
  // Kept to one line because it becomes the Content-Type header value of a faulted answer.
  if (has_line_break(*content_type)) return Error{"\"content_type\" must be one line"};
  // A close frame's payload is at most 125 bytes, and the two-byte code takes its share, leaving
  // 123 for the reason.
  if (reason->size() > 123) return Error{"\"reason\" must be at most 123 bytes"};
  fault.prefix = *prefix;
  fault.method = *method;
  fault.content_type = *content_type;
  fault.reason = *reason;
  fault.text = *text;

  auto times = integer_member(doc, "times", 1, 1, 1000000);
  auto status = integer_member(doc, "status", 500, 200, 599);
  auto stall = integer_member(doc, "ms", 30000, 0, 600000);
  auto after_bytes = integer_member(doc, "after_bytes", 0, 0, 1LL << 40);
  auto code = integer_member(doc, "code", 1011, 1000, 4999);
  for (auto* member : {&times, &status, &stall, &after_bytes, &code}) {
    if (!*member) return Error{member->error()};
  }
  // Codes a peer must never send in a close frame.
  if (*code == 1004 || *code == 1005 || *code == 1006 || *code == 1015) {
    return Error{"\"code\" " + std::to_string(*code) + " cannot be sent in a close frame"};
  }
  fault.times = static_cast<int>(*times);
  fault.status = static_cast<int>(*status);
  fault.stall = std::chrono::milliseconds(*stall);
  fault.after_bytes = static_cast<std::size_t>(*after_bytes);
  // Presence of `after_bytes` decides this, not its value: with 0 the header goes out with no body
  // and the connection is held for `ms` before the cut. Without it, a stall sends nothing at all.
  fault.stall_mid_body = fault.kind == Fault::Kind::Stall && doc.contains("after_bytes");
  fault.close_code = static_cast<int>(*code);

  if (auto it = doc.find("body"); it != doc.end()) {
    // A string body is used verbatim; any other JSON value is serialised compactly, with invalid
    // UTF-8 replaced instead of throwing.
    fault.body = it->is_string() ? it->get<std::string>()
                                 : it->dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    fault.body = json{{"error", "injected fault"}}.dump();
  }
  if (auto it = doc.find("after_seconds"); it != doc.end()) {
    if (!it->is_number() || it->get<double>() < 0) {
      return Error{"\"after_seconds\" must be a number of seconds, not negative"};
    }
    fault.after_stream_seconds = it->get<double>();
  }
  return fault;
}

void FaultPlan::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// Returns a copy of the first HTTP fault that matches, so an earlier fault shadows a later one on
// an overlapping prefix. Websocket kinds are skipped even when their prefix matches. The copy
// keeps the `times` from before the decrement.
std::optional<Fault> FaultPlan::take_http(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->for_websocket() || !matches(*it, method, path)) continue;
    Fault taken = *it;
    if (--it->times <= 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

// Unlike take_http, this collects every matching websocket fault, all checked against GET because
// an upgrade is a GET. A fault at zero uses is erased, and the iterator advances only when nothing
// was erased.
std::vector<Fault> FaultPlan::take_websocket(std::string_view path) {
  std::lock_guard lock(mutex_);
  std::vector<Fault> taken;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->for_websocket() && matches(*it, "GET", path)) {
      taken.push_back(*it);
      if (--it->times <= 0) {
        it = faults_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return taken;
}

void FaultPlan::set_latency(std::string prefix, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (delay.count() <= 0) {
    latencies_.erase(prefix);
  } else {
    latencies_[std::move(prefix)] = delay;
  }
}

std::chrono::milliseconds FaultPlan::latency(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t best = 0;
  std::chrono::milliseconds delay{0};
  for (const auto& [prefix, value] : latencies_) {
    // Keeps the longest prefix that starts the path; with "/openai"=100 and
    // "/openai/v1/responses"=300, "/openai/v1/models" yields 100.
    if (path.starts_with(prefix) && prefix.size() >= best) {
      best = prefix.size();
      delay = value;
    }
  }
  return delay;
}

json FaultPlan::describe() const {
  std::lock_guard lock(mutex_);
  json faults = json::array();
  for (const auto& fault : faults_) {
    faults.push_back({{"kind", kind_name(fault.kind)},
                      {"prefix", fault.prefix},
                      {"method", fault.method},
                      {"times", fault.times}});
  }
  json latencies = json::object();
  for (const auto& [prefix, value] : latencies_) latencies[prefix] = value.count();
  return {{"faults", faults}, {"latencies_ms", latencies}};
}

// Drops faults but keeps latencies; reset drops both.
void FaultPlan::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FaultPlan::reset() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  latencies_.clear();
}

}  // namespace talvane::localcloud
