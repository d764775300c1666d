#pragma once
// The signed-in user's status as read from the account-state record, kept for a few seconds. The
// interface polls the app state from every window, each poll would otherwise cost a round trip
// to the account service, and the record changes rarely: when the service itself changes the
// user, the voice or the session it forgets the kept status, and everything else (a voice the
// hosted service finished making, say) shows within the kept status's age.
//
// One fetch at a time: readers that miss while a fetch is under way wait for it and take its
// result, so many pollers cost one fetch per age. A fetch that was under way when forget() was
// called still answers its own reader but is not kept, so no status read before a change is ever
// served after it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace talvane::api {

class AccountStateCache {
 public:
  using Fetch = std::function<std::optional<nlohmann::json>()>;

  AccountStateCache(std::chrono::milliseconds max_age, const Clock& clock = system_clock());

  // The status kept for `key` (the user and the token that asked) while younger than the age,
  // else what `fetch` gives; a status it gives is kept, none is not.
  std::optional<nlohmann::json> get(const std::string& key, const Fetch& fetch);
  // Forgets the kept status; the next get() fetches.
  void forget();

 private:
  struct Kept {
    std::string key;
    nlohmann::json status;
    Clock::MonotonicTime fetched_at;
  };
  std::optional<nlohmann::json> kept_for(const std::string& key);

  const std::chrono::milliseconds max_age_;
  const Clock& clock_;
  std::mutex mutex_;  // guards kept_ and generation_; never held during a fetch
  std::optional<Kept> kept_;
  std::uint64_t generation_ = 0;  // counts forget() calls
  std::mutex fetch_mutex_;        // one fetch at a time
};

}  // namespace talvane::api
