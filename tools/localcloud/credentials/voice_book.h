#pragma once
// The voices each speech provider knows. A voice a test never mentioned counts as existing, so
// ids made by the hosted service work at once; a deleted voice is gone from then on. Thread-safe.

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tools/localcloud/credentials/credential_registry.h"

namespace talvane::localcloud {

class VoiceBook {
 public:
  bool exists(Provider provider, const std::string& voice_id) const {
    std::lock_guard lock(mutex_);
    return !deleted_.contains({provider, voice_id});
  }
  // False when the voice was already gone.
  bool remove(Provider provider, const std::string& voice_id) {
    std::lock_guard lock(mutex_);
    return deleted_.insert({provider, voice_id}).second;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    deleted_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<Provider, std::string>> deleted_;
};

}  // namespace talvane::localcloud
