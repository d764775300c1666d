/*
 * Keeps a bounded, ordered record of incoming calls. add truncates a copy and numbers it under the
 * mutex, list turns matching entries into JSON, and clear empties the record.
 */
#include "tools/localcloud/server/request_log.h"

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/text.h"

namespace talvane::localcloud {

using nlohmann::json;

void RequestLog::add(const HttpCall& call) {
  // body_bytes keeps the size before truncation, so a reader can tell that a 300 KiB body was cut
  // to 256 KiB.
  Entry entry{0, call, call.body.size()};
  // Copying and truncating happen before locking, which keeps the lock short.
  if (entry.call.body.size() > kMaxBodyBytes) entry.call.body.resize(kMaxBodyBytes);
  std::lock_guard lock(mutex_);
  // The number is taken under the same lock as the push, so sequence order equals deque order.
  // clear does not reset it, so numbers keep rising across clears.
  entry.sequence = next_sequence_++;
  entries_.push_back(std::move(entry));
  // At most one entry is over the limit after a push, so one pop keeps 5000: the 5001st add drops
  // the oldest.
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

json RequestLog::list(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& entry : entries_) {
    const HttpCall& call = entry.call;
    // This is a plain text prefix, not a path segment: "/open" also matches "/openai/...".
    if (!call.path.starts_with(prefix)) continue;
    json headers = json::object();
    // Names are lowercased, so two names that differ only in case collapse to one.
    for (const auto& [name, value] : call.headers) headers[ascii_lower(name)] = value;
    json item = {{"seq", entry.sequence},         {"method", call.method}, {"path", call.path},
                 {"query", call.query},           {"headers", headers},    {"body", call.body},
                 {"body_bytes", entry.body_bytes}};
    auto parsed = parse_json_bounded(call.body);
    // "json" appears only when the body is non-empty and parses.
    if (!call.body.empty() && !parsed.is_discarded()) item["json"] = std::move(parsed);
    out.push_back(std::move(item));
  }
  return out;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace talvane::localcloud
