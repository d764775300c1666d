/*
 * Caches one account-state status under one key, for up to max_age on the monotonic clock, and
 * lets only one fetch run at a time. forget drops the entry and bumps a generation number, so a
 * fetch already running cannot store its now stale result.
 */
#include "backend/api_server/account/account_state_cache.h"

namespace talvane::api {

AccountStateCache::AccountStateCache(std::chrono::milliseconds max_age, const Clock& clock)
    : max_age_(max_age), clock_(clock) {}

std::optional<nlohmann::json> AccountStateCache::kept_for(const std::string& key) {
  std::lock_guard lock(mutex_);
  // An entry counts as stale once its age reaches max_age, so a max_age of zero never serves a
  // kept value.
  if (!kept_ || kept_->key != key || clock_.monotonic() - kept_->fetched_at >= max_age_) {
    return std::nullopt;
  }
  return kept_->status;
}

std::optional<nlohmann::json> AccountStateCache::get(const std::string& key, const Fetch& fetch) {
  if (auto kept = kept_for(key)) return kept;
  // fetch_mutex_ serialises fetches, while readers with a fresh hit return before taking it.
  std::lock_guard fetching(fetch_mutex_);
  // The fetch this reader waited for may have brought what it wants.
  if (auto kept = kept_for(key)) return kept;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // Age is counted from the start of the fetch, not its end.
  const auto started = clock_.monotonic();
  auto status = fetch();
  // A failed fetch is returned to the caller but neither kept nor allowed to replace the existing
  // entry.
  if (status) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) kept_ = Kept{key, *status, started};
  }
  return status;
}

void AccountStateCache::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

}  // namespace talvane::api
