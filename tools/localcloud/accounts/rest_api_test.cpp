/*
 * Tests the /rest/v1 database API of the emulated account service by sending calls to the service
 * and checking status codes, bodies and PostgREST error codes. Every test starts from the two
 * confirmed sessions that SetUp creates, one for ana and one for bo. Each call carries either one
 * user's access token or the service-role key, and the tests expect the service-role key to reach
 * rows that a user token cannot. The cases cover upserts and merges on "profiles", per-user row
 * visibility, HEAD answered like GET, request errors, and the options that shape the
 * account_state_for_user function.
 */
#include <gtest/gtest.h>

#include "tools/localcloud/accounts/account_test_support.h"

namespace talvane::localcloud::testing {
namespace {

using nlohmann::json;

class RestApiTest : public AccountTest {
 protected:
  // Runs before each test, so every test gets two separately confirmed users to play the owner and
  // the outsider of a row.
  void SetUp() override {
    ana_ = confirmed_session("ana@example.com");
    bo_ = confirmed_session("bo@example.com");
  }
  // The user id from a session's "user" object; the tests use it both as the profiles key and as
  // the value after "eq." in filters.
  std::string id_of(const json& session) { return session["user"]["id"]; }
  // Read from the live options on each call, so it follows any set_options a test makes.
  std::string admin() { return service_->options().service_role_key; }

  json ana_, bo_;
};

// One ordered scenario: each step relies on the rows the earlier steps left, so moving a step
// changes what the later ones see.
TEST_F(RestApiTest, ProfilesRoundTripUnderRowLevelSecurity) {
  const std::string ana = id_of(ana_);
  // on_conflict=id plus resolution=merge-duplicates makes the POST an upsert, and
  // return=representation asks for the written rows back. The reply is a one-element array that
  // also shows the defaults of columns not sent: status "none" and enabled false.
  auto upsert = with_token("POST", "/rest/v1/profiles", ana_["access_token"],
                           {{"id", ana}, {"custom_voice_language", "Spanish"}},
                           {{"Prefer", "return=representation, resolution=merge-duplicates"}},
                           {{"on_conflict", "id"}});
  ASSERT_EQ(upsert.status, 201) << upsert.body;
  auto written = body_of(upsert);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["custom_voice_status"], "none");
  EXPECT_EQ(written[0]["custom_voice_enabled"], false);

  // The upsert merges: a second one keeps the first one's columns.
  auto merged = with_token("POST", "/rest/v1/profiles", ana_["access_token"],
                           {{"id", ana}, {"custom_voice_status", "ready"}},
                           {{"Prefer", "resolution=merge-duplicates"}});
  // Without return=representation a successful write answers 201 with an empty body.
  EXPECT_EQ(merged.status, 201);
  EXPECT_TRUE(merged.body.empty());

  // The object Accept type asks for one object instead of an array; seeing both "Spanish" and
  // "ready" shows the second upsert merged rather than replaced.
  auto single = with_token("GET", "/rest/v1/profiles", ana_["access_token"], nullptr,
                           {{"Accept", "application/vnd.pgrst.object+json"}},
                           {{"select", "*"}, {"id", "eq." + ana}});
  ASSERT_EQ(single.status, 200) << single.body;
  EXPECT_EQ(body_of(single)["custom_voice_language"], "Spanish");
  EXPECT_EQ(body_of(single)["custom_voice_status"], "ready");

  // A column list in "select" trims each row to exactly those columns.
  auto picked = with_token("GET", "/rest/v1/profiles", admin(), nullptr, {},
                           {{"select", "id,custom_voice_status"}, {"id", "eq." + ana}});
  EXPECT_EQ(body_of(picked), json::array({{{"id", ana}, {"custom_voice_status", "ready"}}}));

  // Bo's filter on ana's id yields an empty array and not an error: row-level security hides the
  // row rather than forbidding the read.
  auto hidden = with_token("GET", "/rest/v1/profiles", bo_["access_token"], nullptr, {},
                           {{"id", "eq." + ana}});
  EXPECT_EQ(body_of(hidden), json::array());
  // Asking for a single object when no visible row matches gives 406 with PGRST116.
  auto not_one =
      with_token("GET", "/rest/v1/profiles", bo_["access_token"], nullptr,
                 {{"Accept", "application/vnd.pgrst.object+json"}}, {{"id", "eq." + ana}});
  EXPECT_EQ(not_one.status, 406);
  EXPECT_EQ(body_of(not_one)["code"], "PGRST116");
  // Writing a row keyed by another user's id is refused with 403 and the Postgres
  // insufficient-privilege code 42501.
  auto foreign = with_token("POST", "/rest/v1/profiles", bo_["access_token"], {{"id", ana}},
                            {{"Prefer", "resolution=merge-duplicates"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(body_of(foreign)["code"], "42501");
  EXPECT_EQ(call("GET", "/rest/v1/profiles").body, "[]");

  // PATCH applies the body to the rows that the query filter selects; with return=representation
  // it answers 200 and the changed rows.
  auto patched = with_token("PATCH", "/rest/v1/profiles", admin(), {{"custom_voice_enabled", true}},
                            {{"Prefer", "return=representation"}}, {{"id", "eq." + ana}});
  ASSERT_EQ(patched.status, 200);
  EXPECT_EQ(body_of(patched)[0]["custom_voice_enabled"], true);

  // Without the merge preference a POST is a plain insert, so an existing id gives 409 with the
  // unique-violation code 23505.
  auto duplicate = with_token("POST", "/rest/v1/profiles", admin(), {{"id", ana}});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(body_of(duplicate)["code"], "23505");

  // DELETE answers 204 even when row-level security leaves it nothing to match.
  EXPECT_EQ(with_token("DELETE", "/rest/v1/profiles", bo_["access_token"], nullptr, {},
                       {{"id", "eq." + ana}})
                .status,
            204);
  // Bo's delete touched nothing.
  EXPECT_EQ(
      body_of(with_token("GET", "/rest/v1/profiles", admin(), nullptr, {}, {{"id", "eq." + ana}}))
          .size(),
      1u);
  // The owner's delete does remove the row; the service-role read that follows gets an empty
  // array.
  EXPECT_EQ(with_token("DELETE", "/rest/v1/profiles", ana_["access_token"], nullptr, {},
                       {{"id", "eq." + ana}})
                .status,
            204);
  EXPECT_EQ(
      with_token("GET", "/rest/v1/profiles", admin(), nullptr, {}, {{"id", "eq." + ana}}).body,
      "[]");
}

// A HEAD is its GET (the server leaves the body out): a count without the rows, or a check that
// a row is there.
TEST_F(RestApiTest, HeadIsAnsweredAsTheSameGet) {
  const std::string ana = id_of(ana_);
  ASSERT_EQ(with_token("POST", "/rest/v1/profiles", admin(), {{"id", ana}}).status, 201);
  struct Case {
    std::string token;
    Headers headers;
    Query query;
  };
  // The cases are an exact count over every row with the service key, ana finding her own row, and
  // an object request whose id is not a uuid, which is an error reply. Parity is therefore checked
  // for both success and error answers.
  const Case cases[] = {
      {admin(), {{"Prefer", "count=exact"}}, {{"select", "*"}}},
      {ana_["access_token"], {}, {{"id", "eq." + ana}}},
      {ana_["access_token"],
       {{"Accept", "application/vnd.pgrst.object+json"}},
       {{"id", "eq.nobody"}}},
  };
  for (const auto& test : cases) {
    auto get =
        with_token("GET", "/rest/v1/profiles", test.token, nullptr, test.headers, test.query);
    auto head =
        with_token("HEAD", "/rest/v1/profiles", test.token, nullptr, test.headers, test.query);
    // Headers and body are compared as well as status, so anything the GET adds, such as what a
    // count preference produces, must come back the same on HEAD.
    EXPECT_EQ(head.status, get.status) << get.body;
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, get.body);
  }
}

// Every case is sent with the anon key as "apikey" and the service key as bearer, so each failure
// comes from the request itself and not from authorisation.
TEST_F(RestApiTest, BadRequestsGetPostgrestErrors) {
  struct Case {
    const char* label;
    std::string method;
    std::string body;
    Query query;
    int status;
    const char* code;
  };
  const std::string ana = id_of(ana_);
  // 22P02 appears twice, for a string in a boolean column and for a non-uuid id. 42703 covers
  // unknown columns in both filters and select. 23503 is a foreign-key failure: a profile id with
  // no matching auth user.
  const std::vector<Case> cases = {
      {"unknown column written",
       "POST",
       json({{"id", ana}, {"colour", "red"}}).dump(),
       {},
       400,
       "PGRST204"},
      {"wrong type",
       "POST",
       json({{"id", ana}, {"custom_voice_enabled", "yes"}}).dump(),
       {},
       400,
       "22P02"},
      {"id not a uuid", "GET", "", {{"id", "eq.42"}}, 400, "22P02"},
      {"unknown filter column", "GET", "", {{"colour", "eq.red"}}, 400, "42703"},
      {"unsupported operator", "GET", "", {{"id", "like.*"}}, 400, "PGRST100"},
      {"unknown selected column", "GET", "", {{"select", "id,colour"}}, 400, "42703"},
      {"malformed json", "POST", "{\"id\":", {}, 400, "PGRST102"},
      {"no auth user",
       "POST",
       json({{"id", "00000000-0000-4000-8000-000000000000"}}).dump(),
       {},
       409,
       "23503"},
  };
  for (const auto& c : cases) {
    // The call is built directly rather than through with_token so that the anon "apikey" and the
    // service-key bearer can be given separately.
    auto reply = service_->handle(make_call(
        c.method, "/rest/v1/profiles", c.body,
        {{"apikey", service_->options().anon_key}, {"Authorization", "Bearer " + admin()}},
        c.query));
    EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body;
    EXPECT_EQ(body_of(reply)["code"], c.code) << c.label;
  }
  // A table the API does not know answers PGRST205.
  EXPECT_EQ(body_of(with_token("GET", "/rest/v1/nothing", admin()))["code"], "PGRST205");

  // Moving the test clock 4000 seconds on takes ana's access token past its expiry, as the
  // expected 401 with PGRST303 shows. The step stays last because her token is unusable after it.
  clock_.advance(std::chrono::seconds(4000));
  auto expired = with_token("GET", "/rest/v1/profiles", ana_["access_token"]);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(body_of(expired)["code"], "PGRST303");
}

// Four configured names times four tried names gives 16 calls. Only the 4 where the tried name
// equals the configured one succeed; the other 12 get 404 PGRST202 with a hint that names the
// configured argument.
TEST_F(RestApiTest, AccountStateAcceptsOnlyTheConfiguredArgumentName) {
  const std::string ana = id_of(ana_);
  const std::vector<std::string> names = {"p_user_id", "target_user_id", "uid", "user_id"};
  for (const auto& configured : names) {
    auto options = service_->options();
    options.rpc_argument_name = configured;
    service_->set_options(options);
    for (const auto& tried : names) {
      auto reply =
          with_token("POST", "/rest/v1/rpc/account_state_for_user", admin(), {{tried, ana}});
      if (tried == configured) {
        ASSERT_EQ(reply.status, 200) << reply.body;
        auto rows = body_of(reply);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["user_id"], ana);
        EXPECT_EQ(rows[0]["email"], "ana@example.com");
        // A user without a profile row still gets a record, with voice "none" and a null voice_id.
        EXPECT_EQ(rows[0]["voice"], "none");
        EXPECT_TRUE(rows[0]["voice_id"].is_null());
      } else {
        EXPECT_EQ(reply.status, 404) << configured << " / " << tried;
        auto error = body_of(reply);
        EXPECT_EQ(error["code"], "PGRST202");
        EXPECT_NE(error["hint"].get<std::string>().find(configured), std::string::npos);
      }
    }
  }
}

// With account_state_function off, even a call using the default argument name is answered as if
// the function were unknown.
TEST_F(RestApiTest, AccountStateFunctionCanBeMissing) {
  auto options = service_->options();
  options.account_state_function = false;
  service_->set_options(options);
  auto reply = with_token("POST", "/rest/v1/rpc/account_state_for_user", admin(),
                          {{"p_user_id", id_of(ana_)}});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(body_of(reply)["code"], "PGRST202");
}

// Bo asking for ana's state gets an empty list, not an error. With rpc_returns_list off the answer
// is one object, and an unknown user gives the JSON literal null.
TEST_F(RestApiTest, AccountStateShowsOnlyTheCallersOwnRecordAndCanAnswerAnObject) {
  const std::string ana = id_of(ana_);
  auto own = with_token("POST", "/rest/v1/rpc/account_state_for_user", ana_["access_token"],
                        {{"p_user_id", ana}});
  EXPECT_EQ(body_of(own).size(), 1u);
  auto other = with_token("POST", "/rest/v1/rpc/account_state_for_user", bo_["access_token"],
                          {{"p_user_id", ana}});
  EXPECT_EQ(body_of(other), json::array());

  auto options = service_->options();
  options.rpc_returns_list = false;
  service_->set_options(options);
  auto row =
      with_token("POST", "/rest/v1/rpc/account_state_for_user", admin(), {{"p_user_id", ana}});
  EXPECT_TRUE(body_of(row).is_object());
  EXPECT_EQ(body_of(row)["user_id"], ana);
  auto unknown = with_token("POST", "/rest/v1/rpc/account_state_for_user", admin(),
                            {{"p_user_id", "00000000-0000-4000-8000-000000000000"}});
  EXPECT_EQ(unknown.body, "null");
}

}  // namespace
}  // namespace talvane::localcloud::testing
