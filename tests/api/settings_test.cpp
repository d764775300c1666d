/*
 * Tests of the settings endpoints against the real service, with no user signed in, so the record
 * lives in .talvane_language_settings.json in the data directory. SettingsApiTest adds the path of
 * that file and a patch helper that expects 200 and returns the parsed answer. The tests check how
 * values are normalised, the file's exact bytes, survival across restarts, recovery from a broken
 * file and the one-time copy of a legacy file.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The exact bytes saved for default settings: fixed field order, ": " and ", " separators, and
// nulls for the device ids.
const char* kDefaultFile =
    "{\"fromLanguage\": \"Auto-detect\", \"toLanguage\": \"English\", \"latencyMode\": \"lab\", "
    "\"voiceMode\": \"personal\", \"voice\": \"Calm\", \"inputDeviceId\": null, "
    "\"outputDeviceId\": null}";

class SettingsApiTest : public ApiServiceTest {
 protected:
  std::filesystem::path settings_file() const {
    return data_dir() / ".talvane_language_settings.json";
  }
  // The helper returns null JSON when there is no answer at all, and the test has already failed
  // by then.
  json patch(const json& body) {
    auto result = client_->Patch("/api/settings", body.dump(), "application/json");
    EXPECT_TRUE(result);
    if (!result) return json();
    EXPECT_EQ(result->status, 200);
    return body_json(result);
  }
};

TEST_F(SettingsApiTest, OptionsListsBothLanguageLists) {
  start();
  auto result = client_->Get("/api/settings/options");
  ASSERT_TRUE(result);
  auto options = body_json(result);
  // The source list has one entry more than the target list, with Auto-detect first.
  ASSERT_EQ(options["sourceLanguages"].size(), 17u);
  ASSERT_EQ(options["languages"].size(), 16u);
  EXPECT_EQ(options["sourceLanguages"][0],
            (json{{"label", "Auto-detect"}, {"value", "Auto-detect"}}));
  EXPECT_EQ(options["languages"][9], (json{{"label", "Russian"}, {"value", "Russian"}}));
}

TEST_F(SettingsApiTest, PatchNormalisesSavesAndAnswersWithTheWholeRecord) {
  start();
  struct Case {
    json request;
    json expected;  // members of the answer that must hold
  };
  // The cases run in order on one service, so each starts from the record the previous case saved.
  // A source equal to the target becomes Auto-detect, and an unknown target or a number becomes
  // English. An unknown latency falls back to lab, and case and spaces are trimmed. A null voice
  // keeps the earlier "Warm", while true becomes "True". voiceMode is always personal, the device
  // ids always null, and Spanish and fast_interpreter persist from earlier cases.
  const Case cases[] = {
      {{{"fromLanguage", "English"}, {"toLanguage", "English"}},
       {{"fromLanguage", "Auto-detect"}, {"toLanguage", "English"}}},
      {{{"fromLanguage", "Spanish"}, {"toLanguage", "Esperanto"}},
       {{"fromLanguage", "Spanish"}, {"toLanguage", "English"}}},
      {{{"latencyMode", "speed"}}, {{"latencyMode", "lab"}}},
      {{{"latencyMode", "  FAST_INTERPRETER "}}, {{"latencyMode", "fast_interpreter"}}},
      {{{"voice", "Warm"}}, {{"voice", "Warm"}}},
      {{{"voice", nullptr}}, {{"voice", "Warm"}}},  // null leaves it alone
      {{{"voiceMode", "standard"}, {"inputDeviceId", 3}, {"outputDeviceId", 4}},
       {{"voiceMode", "personal"},
        {"inputDeviceId", nullptr},
        {"outputDeviceId", nullptr},
        {"fromLanguage", "Spanish"},
        {"latencyMode", "fast_interpreter"}}},
      {{{"toLanguage", 5}}, {{"toLanguage", "English"}}},
      {{{"voice", true}}, {{"voice", "True"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto answer = patch(c.request);
    // Every answer holds all seven fields, whatever the request contained.
    EXPECT_EQ(answer.size(), 7u) << answer.dump();
    for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(answer[name], value) << name;
    // What the answer shows is what was saved.
    auto stored = json::parse(read_file(settings_file()));
    for (const auto& [name, value] : answer.items()) EXPECT_EQ(stored[name], value) << name;
  }
}

TEST_F(SettingsApiTest, BodyThatIsNotJsonCountsAsEmpty) {
  start();
  // A malformed body acts like {}: the defaults are answered and saved, exactly as kDefaultFile.
  auto result = client_->Patch("/api/settings", "{not json", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(body_json(result)["toLanguage"], "English");
  EXPECT_EQ(read_file(settings_file()), kDefaultFile);
}

TEST_F(SettingsApiTest, FileKeepsFieldOrderSeparatorsAndTextAsIs) {
  start();
  patch({{"fromLanguage", "Ukrainian"}, {"toLanguage", "German"}, {"voice", "Тёплый 😀"}});
  EXPECT_EQ(read_file(settings_file()),
            "{\"fromLanguage\": \"Ukrainian\", \"toLanguage\": \"German\", \"latencyMode\": "
            "\"lab\", \"voiceMode\": \"personal\", \"voice\": \"Тёплый 😀\", \"inputDeviceId\": "
            "null, \"outputDeviceId\": null}");
  // The settings survive a restart.
  process_->send_signal(SIGTERM);
  ASSERT_TRUE(process_->wait_for_exit(20s));
  start();
  auto answer = patch(json::object());
  EXPECT_EQ(answer["fromLanguage"], "Ukrainian");
  EXPECT_EQ(answer["voice"], "Тёплый 😀");
}

TEST_F(SettingsApiTest, BrokenFileGivesDefaultsAndTheNextPatchRepairsIt) {
  // Both a JSON array and a truncated object count as broken. The service warns and answers
  // defaults merged with the patch, and that save replaces the broken file.
  for (const char* broken : {"[1, 2, 3]", "{\"fromLanguage\": \"Sp"}) {
    SCOPED_TRACE(broken);
    write_file(settings_file(), broken);
    start();
    EXPECT_TRUE(process_->wait_for_line("LOAD SETTINGS STATE WARN:", 5s));
    EXPECT_EQ(read_file(settings_file()), broken);  // left alone until the next save
    auto answer = patch({{"toLanguage", "French"}});
    EXPECT_EQ(answer["fromLanguage"], "Auto-detect");
    EXPECT_EQ(answer["toLanguage"], "French");
    EXPECT_EQ(json::parse(read_file(settings_file()))["toLanguage"], "French");
    // The service is stopped so the next case can start it again on a freshly broken file.
    process_->send_signal(SIGTERM);
    ASSERT_TRUE(process_->wait_for_exit(20s));
  }
}

TEST_F(SettingsApiTest, StoredFileIsReadLeniently) {
  // On load, a source equal to the target becomes Auto-detect, uppercase latency is lowered,
  // "standard" becomes personal, a numeric device id becomes null, the unknown key is dropped and
  // the missing voice defaults to Calm.
  write_file(
      settings_file(),
      R"({"toLanguage": "Japanese", "fromLanguage": "Japanese", "latencyMode": "FAST_INTERPRETER",)"
      R"( "voiceMode": "standard", "inputDeviceId": 7, "extra": 1})");
  start();
  auto answer = patch(json::object());
  EXPECT_EQ(answer, (json{{"fromLanguage", "Auto-detect"},
                          {"toLanguage", "Japanese"},
                          {"latencyMode", "fast_interpreter"},
                          {"voiceMode", "personal"},
                          {"voice", "Calm"},
                          {"inputDeviceId", nullptr},
                          {"outputDeviceId", nullptr}}));
}

TEST_F(SettingsApiTest, LegacyFileBesideTheProgramIsCopiedOnce) {
  // A copy of the program in a folder of its own, with an old settings file beside it.
  auto bin = temp_.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TALVANE_API_BIN, bin / "talvane-api");
  const std::string legacy =
      "{\"fromLanguage\": \"German\", \"toLanguage\": \"Italian\", \"latencyMode\": \"lab\", "
      "\"voiceMode\": \"personal\", \"voice\": \"Deep\", \"inputDeviceId\": null, "
      "\"outputDeviceId\": null}";
  write_file(bin / ".talvane_language_settings.json", legacy);
  // The legacy file is dated 48 hours back so the check below can tell a copy that keeps its time
  // from a fresh write.
  std::filesystem::last_write_time(bin / ".talvane_language_settings.json",
                                   std::filesystem::file_time_type::clock::now() - 48h);

  start({}, bin / "talvane-api");
  // The first start copies the legacy file into the data directory with the same bytes and the
  // same modification time.
  EXPECT_EQ(read_file(settings_file()), legacy);
  EXPECT_EQ(std::filesystem::last_write_time(settings_file()),
            std::filesystem::last_write_time(bin / ".talvane_language_settings.json"));
  EXPECT_EQ(patch(json::object())["voice"], "Deep");

  // Later starts leave both files alone.
  patch({{"voice", "Bright"}});
  process_->send_signal(SIGTERM);
  ASSERT_TRUE(process_->wait_for_exit(20s));
  start({}, bin / "talvane-api");
  EXPECT_EQ(patch(json::object())["voice"], "Bright");
  EXPECT_EQ(read_file(bin / ".talvane_language_settings.json"), legacy);
}

}  // namespace
}  // namespace talvane::testing
