#include "backend/engine/core/translation_log.h"

#include <cstdio>

#include "backend/engine/core/transcript_words.h"

namespace talvane::engine {

std::string format_log_timestamp(std::chrono::nanoseconds since_start) {
  const long long seconds =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since_start).count());
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

void TranslationLog::append(std::string_view type, std::string_view text) {
  std::string normalised = normalize_text(text);
  if (normalised.empty()) return;
  const Clock::WallTime now = clock_.wall();
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  // The running count, not the count of entries kept: once the log is full the kept count stays
  // put, and two entries of one type within a millisecond would share an id.
  ++appended_;
  TranslationLogEntry entry{
      std::string(type) + "-" + std::to_string(appended_) + "-" + std::to_string(millis),
      std::string(type), format_log_timestamp(now - started_at_), std::move(normalised)};
  entries_.push_back(std::move(entry));
  if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
}

std::vector<TranslationLogEntry> TranslationLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace talvane::engine
