/*
 * Tests AccountStateCache with a fake clock and counting fetches: expiry at exactly its age, a
 * single kept entry tied to one key, forget() and failed fetches, a fetch that races a forget(),
 * and many threads sharing one slow fetch. The fixture's get() numbers each fetch, so the expected
 * value shows which fetch answered.
 */
#include "backend/api_server/account/account_state_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace talvane::api {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

class AccountStateCacheTest : public ::testing::Test {
 protected:
  // Each fetch answers with its own number.
  std::optional<json> get(const std::string& key = "ana") {
    // fetches_ counts only fetches made through this helper, so lambdas passed straight to
    // cache_.get() leave the numbering untouched.
    return cache_.get(key, [this] { return json{{"fetch", ++fetches_}}; });
  }

  FakeClock clock_;
  AccountStateCache cache_{milliseconds(3000), clock_};
  int fetches_ = 0;
};

TEST_F(AccountStateCacheTest, ServesWithinItsAgeForTheSameKeyOnly) {
  EXPECT_EQ(get(), (json{{"fetch", 1}}));
  clock_.advance(milliseconds(2999));
  EXPECT_EQ(get(), (json{{"fetch", 1}}));
  clock_.advance(milliseconds(1));
  // 2999 ms plus 1 ms makes the entry exactly 3000 ms old, which already counts as expired.
  EXPECT_EQ(get(), (json{{"fetch", 2}})) << "as old as its age: fetched anew";
  // A different key misses even though the entry is young. The second call shows that the new
  // key's status is now the one kept.
  EXPECT_EQ(get("another user or token"), (json{{"fetch", 3}}));
  EXPECT_EQ(get("another user or token"), (json{{"fetch", 3}}));
}

TEST_F(AccountStateCacheTest, ForgetAndFailedFetches) {
  get();
  cache_.forget();
  EXPECT_EQ(get(), (json{{"fetch", 2}}));
  // A fetch that fails is not kept: the next reader asks again.
  cache_.forget();
  // A fetch that gives nothing reaches the reader as nullopt. It does not count in fetches_, so
  // the next helper fetch is number 3.
  EXPECT_EQ(cache_.get("ana", [] { return std::optional<json>(); }), std::nullopt);
  EXPECT_EQ(get(), (json{{"fetch", 3}}));
}

TEST_F(AccountStateCacheTest, AFetchUnderWayWhenForgottenAnswersItsReaderButIsNotKept) {
  // The fetch reads the record, then the change happens before it returns.
  auto during_change = [this]() -> std::optional<json> {
    // forget() runs while this fetch is under way, so its answer goes to this reader but is not
    // kept.
    cache_.forget();
    return json{{"fetch", "before the change"}};
  };
  EXPECT_EQ(cache_.get("ana", during_change), (json{{"fetch", "before the change"}}));
  // The racing fetch was not kept, so this is a real fetch. It is number 1 because during_change
  // never touched fetches_.
  EXPECT_EQ(get(), (json{{"fetch", 1}}));
}

TEST(AccountStateCache, ReadersArrivingDuringAFetchShareIt) {
  // Uses the real clock. All readers finish well within 3000 ms, so any late reader hits the kept
  // entry instead of fetching again.
  AccountStateCache cache(milliseconds(3000));
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int waiting = 0;
  std::atomic<int> fetches{0};
  auto slow_fetch = [&]() -> std::optional<json> {
    ++fetches;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    return json{{"fetch", 1}};
  };
  std::vector<std::thread> readers;
  std::vector<std::optional<json>> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    readers.emplace_back([&, i] {
      {
        std::lock_guard lock(mutex);
        ++waiting;
      }
      changed.notify_all();
      got[i] = cache.get("ana", slow_fetch);
    });
  }
  {
    // Every reader has started and one fetch is under way before it may finish.
    std::unique_lock lock(mutex);
    // The single fetch stays blocked until every reader has started. Readers that reach get()
    // meanwhile must wait on it rather than start their own.
    changed.wait(lock, [&] { return waiting == static_cast<int>(got.size()) && fetches == 1; });
    release = true;
  }
  changed.notify_all();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(fetches, 1);
  for (const auto& status : got) EXPECT_EQ(status, (json{{"fetch", 1}}));
}

}  // namespace
}  // namespace talvane::api
