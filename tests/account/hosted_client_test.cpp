// Live provider credentials and the personal-voice relay against the local hosted service.

#include "backend/api_server/account/hosted_client.h"

#include "tests/account/account_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fixture for the hosted client. Each test gets a hosted-service client built on a connection pool
// constructed with 16, and a HostedClient with no trace that reads time from the fake clock. It
// also gets an access token from a user signed in at the local cloud.
class HostedClientTest : public AccountCloudTest {
 protected:
  // Members initialize in declaration order, so clock_ and hosted_service_ already exist when
  // hosted_ is constructed from them.
  HostedClientTest()
      : hosted_service_(cloud_.url("hosted"), std::make_shared<net::ConnectionPool>(16)),
        hosted_(hosted_service_, /*trace=*/nullptr, clock_) {
    // The hosted service is told to issue credentials that live 900 s, which the caching test's
    // 900s - 121s arithmetic depends on.
    cloud_.control("POST", "/hosted/options", {{"credential_lifetime", 900}});
    // The hosted service stamps "expiresAt" with the real time; the test clock starts there.
    clock_.advance(std::chrono::system_clock::now() - clock_.wall());
    // Every fetch below uses this token, and the cached credentials are tied to it, as the
    // "another-token" check shows.
    token_ = signed_in_user("ana@example.com", "correct horse").session.access_token;
  }

  // Counts only the requests the local cloud recorded on the live-credentials path, so a cache hit
  // adds nothing and each real fetch adds one.
  size_t fetches() const { return request_count("/hosted/api/ai/live-credentials"); }
  // The hosted answer for the next live-credentials request.
  void answer_next(int status, json body, const std::string& content_type = "") {
    // The fault is matched by path prefix and replaces the hosted service's own answer with this
    // status and body.
    json fault = {{"prefix", "/hosted/api/ai/live-credentials"},
                  {"status", status},
                  {"body", std::move(body)}};
    // An empty content_type leaves the field out of the fault, so only the HTML cases set one.
    if (!content_type.empty()) fault["content_type"] = content_type;
    cloud_.add_fault(fault);
  }
  // A dropped connection may be retried once on a fresh one, so a failure phase drops every
  // attempt until stop_dropping().
  void stop_dropping() { cloud_.control("DELETE", "/faults"); }
  // Each matching request stalls for 50 ms, up to `times` times (100 by default). That is far more
  // than a single retry can use, so every attempt in the phase fails.
  void drop_next(int times = 100) {
    cloud_.add_fault({{"prefix", "/hosted/api/ai/live-credentials"},
                      {"kind", "stall"},
                      {"ms", 50},
                      {"times", times}});
  }

  // Declared first because both hosted_ and the deadline arithmetic in the tests read from it.
  FakeClock clock_;
  outside::HostedServiceClient hosted_service_;
  api::HostedClient hosted_;
  std::string token_;
};

// With the 900 s lifetime set in the fixture, this test traces the cache through its 120 s refresh
// margin, a forced refresh and an explicit invalidation.
TEST_F(HostedClientTest, FreshCredentialsAreCachedUntilTwoMinutesBeforeTheyExpire) {
  auto first = hosted_.fetch_hosted_live_credentials_result(token_);
  ASSERT_TRUE(first.ok) << first.error.value_or("");
  EXPECT_EQ(first.status_code, 200);
  EXPECT_FALSE((*first.credentials)["openaiApiKey"].get<std::string>().empty());
  EXPECT_TRUE(first.credentials->contains("deepgramAccessToken"));

  // At 900 - 121 = 779 s, 121 s of life remain, which is more than the 120 s margin, so the same
  // credentials come back and the fetch count stays at 1.
  clock_.advance(900s - 121s);
  EXPECT_EQ(hosted_.fetch_hosted_live_credentials_result(token_).credentials, first.credentials);
  EXPECT_EQ(fetches(), 1u);
  // Two more seconds leave 119 s, which is inside the margin, so this call goes to the hosted
  // service again.
  clock_.advance(2s);
  EXPECT_TRUE(hosted_.fetch_hosted_live_credentials_result(token_).ok);
  EXPECT_EQ(fetches(), 2u);

  // force_refresh skips a cache that is still fresh.
  EXPECT_TRUE(hosted_.fetch_hosted_live_credentials_result(token_, /*force_refresh=*/true).ok);
  EXPECT_EQ(fetches(), 3u) << "a forced fetch always asks";
  // After invalidation the next plain call must fetch, even though the credentials from the forced
  // fetch are still fresh.
  hosted_.invalidate_live_credentials_cache();
  hosted_.fetch_hosted_live_credentials_result(token_);
  EXPECT_EQ(fetches(), 4u);
}

TEST_F(HostedClientTest, ShortLivedCredentialsAreRefetchedAndOnlyServeAsAFallback) {
  const json credentials = {{"openaiApiKey", "sk-short"}, {"cartesiaApiKey", "ck-short"}};
  // The hosted answer says the credentials last 30 s, which is already less than the 120 s margin
  // when they arrive.
  answer_next(200, {{"ok", true}, {"credentials", credentials}, {"expiresIn", 30}});
  auto first = hosted_.fetch_hosted_live_credentials_result(token_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.credentials, credentials);
  // No time passes, yet this call fetches again, because the short lifetime never leaves room
  // outside the margin.
  hosted_.fetch_hosted_live_credentials_result(token_);
  EXPECT_EQ(fetches(), 2u) << "a 60 s lifetime never meets the 120 s margin";

  // Long after they expired, an unreachable hosted service still gets cached credentials.
  answer_next(200, {{"ok", true}, {"credentials", credentials}, {"expiresIn", 30}});
  // The short-lived credentials are cached once more, then the clock moves an hour past their
  // expiry.
  hosted_.fetch_hosted_live_credentials_result(token_);
  clock_.advance(3600s);
  // With every attempt dropped, the plain call falls back to the expired cached credentials and
  // reports them as a 200 success.
  drop_next();
  auto fallback = hosted_.fetch_hosted_live_credentials_result(token_);
  EXPECT_TRUE(fallback.ok);
  EXPECT_EQ(fallback.status_code, 200);
  EXPECT_EQ(fallback.credentials, credentials);
  // A forced refresh does not fall back. The failed fetch becomes a 502 with the generic
  // unavailable message and no credentials.
  auto forced = hosted_.fetch_hosted_live_credentials_result(token_, /*force_refresh=*/true);
  EXPECT_FALSE(forced.ok);
  EXPECT_EQ(forced.status_code, 502);
  EXPECT_EQ(forced.error, "Translation credentials are unavailable");
  EXPECT_FALSE(forced.credentials);

  // Cached credentials belong to their token only.
  auto other = hosted_.fetch_hosted_live_credentials_result("another-token");
  // The drops are still active and nothing is cached for this token, so the call fails with 502.
  EXPECT_EQ(other.status_code, 502);
  // Clears the stall fault set by drop_next().
  stop_dropping();
}

// Each case feeds one unusable hosted answer through answer_next and checks the status and message
// the client reports instead.
TEST_F(HostedClientTest, FailedAnswers) {
  // status and content_type describe the hosted answer. result_status and error are what the
  // client reports, and the two statuses can differ.
  struct Case {
    const char* name;
    int status;
    json body;
    std::string content_type;
    int result_status;
    std::string error;
  };
  // The cases map as follows. A 200 whose payload lacks an OpenAI key, has non-object credentials
  // or is a list becomes 502. "ok": false passes its error through when it has one. A non-2xx JSON
  // error keeps its status and reason. An HTML error page keeps its status with the "could not be
  // started" message.
  const Case cases[] = {
      {"no OpenAI key",
       200,
       {{"credentials", {{"deepgramAccessToken", "dg"}}}},
       "",
       502,
       "Translation credentials are unavailable"},
      {"credentials not an object",
       200,
       {{"credentials", "sk"}},
       "",
       502,
       "Translation credentials are unavailable"},
      {"ok false", 200, {{"ok", false}, {"error", "Quota used up"}}, "", 502, "Quota used up"},
      {"ok false without a reason",
       200,
       {{"ok", false}},
       "",
       502,
       "Translation credentials are unavailable"},
      {"a list", 200, json::array({1}), "", 502, "Translation credentials are unavailable"},
      {"hosted error with a reason",
       403,
       {{"ok", false}, {"error", "Translation is not available on your plan"}},
       "",
       403,
       "Translation is not available on your plan"},
      {"hosted HTML error page", 500, "<html><body>Internal error</body></html>", "text/html", 500,
       "Translation could not be started"},
      {"HTML with success status and nothing cached", 200, "<html>hi</html>", "text/html", 502,
       "Translation credentials are unavailable"},
  };
  // Every case fails, so nothing is ever cached in this test, which is what the last "nothing
  // cached" case depends on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_next(c.status, c.body, c.content_type);
    auto result = hosted_.fetch_hosted_live_credentials_result(token_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status_code, c.result_status);
    EXPECT_EQ(result.error, c.error);
    // On failure the serialized result carries credentials as null rather than leaving the key
    // out.
    EXPECT_EQ(result.to_json()["credentials"], nullptr);
  }

  // An empty token gives 401 with the sign-in message. The full to_json shape is ok, status_code,
  // error and credentials.
  auto signed_out = hosted_.fetch_hosted_live_credentials_result("");
  EXPECT_EQ(signed_out.to_json(), (json{{"ok", false},
                                        {"status_code", 401},
                                        {"error", "Sign in to start translation"},
                                        {"credentials", nullptr}}));
  // A non-empty but invalid token also gives 401, but with the session-expired message instead of
  // the sign-in one.
  auto rejected = hosted_.fetch_hosted_live_credentials_result("not-a-token");
  EXPECT_EQ(rejected.status_code, 401);
  EXPECT_EQ(rejected.error, "Session expired. Sign in again");
}

TEST_F(HostedClientTest, TracesTheFetchesAndNeverPrintsATokenOrKey) {
  // Debug mode traces every event; the log goes to the app data directory given here.
  ApiPerfTrace trace(/*debug=*/true, /*performance_debug=*/false, home_.path());
  // A second client shares the fixture's hosted service but writes its trace to `trace`.
  api::HostedClient traced(hosted_service_, &trace, clock_);
  ::testing::internal::CaptureStdout();
  // The calls run in this order: one fetch, one cache hit, a forced fetch answered 500, and a
  // forced fetch with every attempt dropped. The last two produce the HTTP error and fetch warning
  // lines.
  auto fetched = traced.fetch_hosted_live_credentials_result(token_);
  traced.fetch_hosted_live_credentials_result(token_);
  answer_next(500, {{"ok", false}, {"error", "boom"}});
  traced.fetch_hosted_live_credentials_result(token_, true);
  drop_next();
  traced.fetch_hosted_live_credentials_result(token_, true);
  stop_dropping();
  // Standard output is read back before any assertion, so a failing ASSERT cannot leave capture
  // running.
  auto printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fetched.ok);
  EXPECT_NE(printed.find("HOSTED LIVE CREDENTIALS HTTP ERROR: 500"), std::string::npos);
  EXPECT_NE(printed.find("HOSTED LIVE CREDENTIALS FETCH WARN: "), std::string::npos);
  const auto log = read_file(trace.log_path());
  // The expected trace lines hold only presence flags and statuses, never the values of tokens or
  // keys.
  for (const char* line :
       {"PERF api.live_credentials_request_start has_token=True force_refresh=False",
        "PERF api.live_credentials_payload has_openai_key=True has_deepgram_token=True "
        "has_cartesia_key=True",
        "PERF api.live_credentials_cache_hit", " status=200", " status=500"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Every credential value from the successful fetch must be absent from both standard output and
  // the log. get<std::string> assumes each value is a string.
  for (const auto& [name, value] : fetched.credentials->items()) {
    EXPECT_EQ(printed.find(value.get<std::string>()), std::string::npos) << name;
    EXPECT_EQ(log.find(value.get<std::string>()), std::string::npos) << name;
  }
  EXPECT_EQ(printed.find(token_), std::string::npos);
  EXPECT_EQ(log.find(token_), std::string::npos);
}

// The cases give this mapping. Sign-in and session messages map to 401. Plan and access messages
// map to 403, including the upper-case "No ACCESS". Any other message, the empty one included,
// maps to 502.
TEST(CredentialsStatusCode, FromTheErrorText) {
  struct Case {
    const char* error;
    int status;
  };
  const Case cases[] = {{"Sign in to start translation", 401},
                        {"Session expired. Sign in again", 401},
                        {"Translation is not available on your plan", 403},
                        {"No ACCESS for this account", 403},
                        {"Translation credentials are unavailable", 502},
                        {"Translation could not be started", 502},
                        {"", 502}};
  for (const auto& c : cases) EXPECT_EQ(api::credentials_status_code(c.error), c.status) << c.error;
}

// Relays personal-voice calls through the fixture's hosted_ client, the way the API would for an
// incoming request.
class CustomVoiceRelayTest : public HostedClientTest {
 protected:
  api::HostedAnswer relay(const std::string& token, outside::HostedCall call) {
    api::ApiRequest request;
    // An empty token leaves context.token unset, which is the signed-out case.
    if (!token.empty()) request.context.token = token;
    return hosted_.proxy_hosted_custom_voice_request(request, call);
  }
  static outside::HostedCall enable_call(bool enabled) {
    outside::HostedCall call;
    call.path = "/api/custom-voice/enable";
    call.json_body = json{{"enabled", enabled}};
    return call;
  }
};

// A freshly signed-in user has no personal voice yet, so enabling one is a hosted 400 whose body
// the relay passes through unchanged.
TEST_F(CustomVoiceRelayTest, RelaysTheHostedAnswerAndItsStatus) {
  auto [body, status] = relay(token_, enable_call(true));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, (json{{"ok", false}, {"error", "No personal voice to enable"}}));

  outside::HostedCall upload;
  upload.path = "/api/custom-voice";
  upload.form_fields = {{"language", "Spanish"}};
  // The upload travels as multipart, with one form field and one audio file part.
  upload.files = {net::MultipartPart::file("audio", "sample.wav", "RIFF....", "audio/wav")};
  auto [created, created_status] = relay(token_, upload);
  EXPECT_EQ(created_status, 200) << created;
  EXPECT_EQ(created["ok"], true);
  // The prefix also matches the earlier enable call, so index 1 is the upload and index 0 the
  // first enable.
  auto sent = cloud_.requests("/hosted/api/custom-voice")[1];
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + token_);

  // Once a voice exists, disabling succeeds, and the relay returns the hosted body paired with its
  // 200.
  EXPECT_EQ(relay(token_, enable_call(false)),
            (api::HostedAnswer{{{"ok", true}, {"enabled", false}}, 200}));
}

TEST_F(CustomVoiceRelayTest, FailuresBecomeAnswers) {
  // Clears recorded requests so the count below sees only the calls that follow.
  cloud_.control("DELETE", "/requests");
  EXPECT_EQ(
      relay("", enable_call(true)),
      (api::HostedAnswer{{{"ok", false}, {"error", "Sign in to manage personal voice"}}, 401}));
  EXPECT_EQ(request_count("/hosted"), 0u) << "no call without a token";

  // The page is 600 characters longer than its tags, so the relayed error is the first 500
  // characters of the HTML.
  const std::string page =
      "<html><head><title>502 Bad Gateway</title></head>" + std::string(600, 'x') + "</html>";
  cloud_.add_fault({{"prefix", "/hosted/api/custom-voice"},
                    {"status", 502},
                    {"body", page},
                    {"content_type", "text/html"}});
  auto [html, html_status] = relay(token_, enable_call(true));
  EXPECT_EQ(html_status, 502);
  EXPECT_EQ(html["ok"], false);
  EXPECT_EQ(html["error"], page.substr(0, 500));

  // An empty body under 503 gives the generic request-failed message.
  cloud_.add_fault({{"prefix", "/hosted/api/custom-voice"}, {"status", 503}, {"body", ""}});
  EXPECT_EQ(relay(token_, enable_call(true)).first["error"], "Hosted custom voice request failed");

  // A JSON array under 200 is not an answer object, so it gets the invalid-response message
  // instead of being relayed.
  cloud_.add_fault(
      {{"prefix", "/hosted/api/custom-voice"}, {"status", 200}, {"body", json::array({"x"})}});
  EXPECT_EQ(relay(token_, enable_call(true)).first["error"],
            "Hosted custom voice request returned an invalid response");

  // Stalling every attempt makes the call fail outright. The relay turns that into a 502 with a
  // non-empty error whose text the test leaves open.
  cloud_.add_fault(
      {{"prefix", "/hosted/api/custom-voice"}, {"kind", "stall"}, {"ms", 50}, {"times", 100}});
  auto [dropped, dropped_status] = relay(token_, enable_call(true));
  EXPECT_EQ(dropped_status, 502);
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_FALSE(dropped["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace talvane::testing
