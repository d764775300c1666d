// The translator against the language model of the local cloud program over real HTTP: the
// prompts it sends, the log and histories it keeps, and failures and stops that leave them alone.
#include "backend/engine/translation/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "backend/engine/core/translation_prompt.h"
#include "tests/support/localcloud_process.h"
#include "tests/support/wait_until.h"

namespace talvane::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using talvane::testing::LocalCloudProcess;
using ::testing::HasSubstr;

// Each test talks to a freshly reset local cloud that accepts only "test-key", so state from
// earlier tests cannot leak in.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.control("POST", "/reset");
    settings_->api_key = "test-key";
    settings_->openai_base_url = cloud_.url("openai");
    settings_->source_lang = "es";
    settings_->source_lang_label = "Spanish";
    settings_->target_lang = "en";
    settings_->target_lang_label = "English";
    settings_->translation_model = "gpt-4.1-nano";
  }
  // Waits for the worker threads, which may still be finishing a blocking model call.
  void TearDown() override { workers_.join(); }

  // Runs one translation on a fresh event loop; `during` runs on another thread meanwhile.
  Result<std::string> translate(const std::string& chunk, const std::string& context = "",
                                std::function<void()> during = nullptr) {
    // A new io_context per call lets one test run several translations in sequence on the same
    // translator.
    asio::io_context io;
    std::optional<Result<std::string>> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          result.emplace(co_await translator_.translate(chunk, context));
        },
        asio::detached);
    std::thread helper;
    if (during) helper = std::thread(during);
    // Twenty seconds bounds the run; a translation still pending then is reported as "no answer in
    // time".
    io.run_for(20s);
    if (helper.joinable()) helper.join();
    if (!result) return Error{"no answer in time"};
    return *result;
  }

  json prompts() { return cloud_.control("GET", "/translation/prompts"); }

  LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN, {"--provider-key", "test-key"}};
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  asio::thread_pool workers_{2};
  // The translator uses the default clock and no shared pool, with model calls on the two-thread
  // pool.
  Translator translator_{settings_, workers_.get_executor()};
};

TEST_F(TranslatorTest, SendsThePromptAndKeepsLogAndHistories) {
  auto first = translate("buenos días");
  ASSERT_TRUE(first) << first.error();
  // The local model answers with the target label in brackets followed by the input, which makes
  // the expected text computable.
  EXPECT_EQ(*first, "[English] buenos días");
  auto second = translate("  amigos  míos ");
  ASSERT_TRUE(second) << second.error();

  json seen = prompts();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["model"], "gpt-4.1-nano");
  EXPECT_EQ(seen[0]["input"], translation_prompt(*settings_, "buenos días", "", ""));
  // The second prompt carries the first source as context and the first answer as the previous
  // translation, both drawn from the histories.
  EXPECT_EQ(seen[1]["input"], translation_prompt(*settings_, "  amigos  míos ", "buenos días",
                                                 "[English] buenos días"));
  // Exactly the two fields, nothing else.
  json requests = cloud_.control("GET", "/requests?prefix=/openai");
  ASSERT_EQ(requests.size(), 2u);
  // A body of exactly two keys shows that only model and input are sent.
  EXPECT_EQ(requests[0]["json"].size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/openai/v1/responses");

  auto log = translator_.get_translation_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].type, "spoken");
  EXPECT_EQ(log[0].text, "buenos días");
  // Entry ids start with the type and a counter running across both types, so the fourth entry is
  // "translated-4-".
  EXPECT_TRUE(log[0].id.starts_with("spoken-1-"));
  EXPECT_EQ(log[1].type, "translated");
  EXPECT_EQ(log[2].text, "amigos míos");
  EXPECT_TRUE(log[3].id.starts_with("translated-4-"));
  EXPECT_EQ(translator_.source_history().size(), 2u);
  EXPECT_EQ(translator_.translation_history().back(), "[English] amigos míos");

  // A context given by the caller replaces the history.
  ASSERT_TRUE(translate("tres", "uno dos"));
  // With the caller's context, the previous translations still come from the history, joined with
  // single spaces.
  EXPECT_EQ(prompts()[2]["input"],
            translation_prompt(*settings_, "tres", "uno dos",
                               "[English] buenos días [English] amigos míos"));
}

TEST_F(TranslatorTest, FailuresAndEmptyAnswersLeaveLogAndHistoriesAlone) {
  // An injected 429 whose body has error.message checks that the message replaces the raw body in
  // the error text.
  cloud_.control("POST", "/faults", json::parse(R"({"prefix": "/openai", "status": 429,
      "body": {"error": {"message": "Rate limit reached"}}})"));
  auto limited = translate("hola");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "OpenAI request failed: HTTP 429: Rate limit reached");

  settings_->api_key = "wrong-key";
  auto refused = translate("hola");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("HTTP 401"));
  // The error text for a rejected key must not echo the key itself.
  EXPECT_THAT(refused.error(), ::testing::Not(HasSubstr("wrong-key")));
  settings_->api_key = "test-key";

  // The scripted empty answer succeeds with "" yet records nothing, like the two failures before
  // it.
  cloud_.control("POST", "/translation/script", json::parse(R"({"transform": "empty"})"));
  auto empty = translate("hola");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");

  EXPECT_TRUE(translator_.get_translation_log().empty());
  EXPECT_TRUE(translator_.source_history().empty());
  EXPECT_TRUE(translator_.translation_history().empty());
}

TEST_F(TranslatorTest, StopCancelsAStalledCallAtOnce) {
  // The stall holds the answer for 15 seconds, far longer than the check that follows.
  cloud_.control("POST", "/faults",
                 json::parse(R"({"prefix": "/openai", "kind": "stall", "ms": 15000})"));
  const auto started = std::chrono::steady_clock::now();
  // The stop comes once the call is at the language model, so it is the call that is cancelled.
  bool called = false;
  auto stalled = translate("hola", "", [this, &called] {
    // The helper stops only after the cloud has seen the request, so cancellation hits the call in
    // flight rather than a call not yet sent.
    called = talvane::testing::wait_until([this] { return !cloud_.requests("/openai").empty(); });
    translator_.stop();
  });
  ASSERT_TRUE(called);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Request cancelled");
  // Far sooner than the stall would end (a bound, not a timing budget).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(translator_.get_translation_log().empty());
  // A stopped translator makes no more calls.
  EXPECT_FALSE(translate("otra vez"));
}

}  // namespace
}  // namespace talvane::engine
