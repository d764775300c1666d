/*
 * Table-driven tests for the settings rules: normalisation order, language codes, the option
 * lists, the settings file's exact text, safe user ids and the JSON text form with its depth cut.
 */
#include "backend/api_server/settings/translation_settings.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

TEST(NormalizeTranslationSettings, AppliesTheRulesInOrder) {
  struct Case {
    const char* from;
    const char* to;
    const char* latency;
    const char* want_from;
    const char* want_to;
    const char* want_latency;
  };
  // Rows trace the order: English to English loses its source; Klingon falls back to English
  // before the comparison; lower-case names are not languages; latency comes back trimmed and
  // lower-cased, with unknown and empty values giving "lab".
  const Case cases[] = {
      {"English", "English", "lab", "Auto-detect", "English", "lab"},
      {"Spanish", "Klingon", "lab", "Spanish", "English", "lab"},
      {"English", "Klingon", "lab", "Auto-detect", "English", "lab"},  // to falls back, then equal
      {"Russian", "english", "lab", "Russian", "English", "lab"},      // case matters
      {"russian", "German", " FAST_INTERPRETER ", "Auto-detect", "German", "fast_interpreter"},
      {"Auto-detect", "Auto-detect", "speed", "Auto-detect", "English", "lab"},
      {"Ukrainian", "Polish", "", "Ukrainian", "Polish", "lab"},
  };
  for (const auto& c : cases) {
    TranslationSettings settings;
    settings.fromLanguage = c.from;
    settings.toLanguage = c.to;
    settings.latencyMode = c.latency;
    // voiceMode and the device ids start non-default, so every row also checks that they are
    // reset.
    settings.voiceMode = "standard";
    settings.inputDeviceId = 3;
    settings.outputDeviceId = 4;
    normalize_translation_settings(settings);
    EXPECT_EQ(settings.fromLanguage, c.want_from) << c.from << " -> " << c.to;
    EXPECT_EQ(settings.toLanguage, c.want_to) << c.from << " -> " << c.to;
    EXPECT_EQ(settings.latencyMode, c.want_latency) << c.latency;
    EXPECT_EQ(settings.voiceMode, "personal");
    EXPECT_FALSE(settings.inputDeviceId);
    EXPECT_FALSE(settings.outputDeviceId);
  }
}

TEST(LanguageToCode, AutoNamesTableAndFallback) {
  // Auto names ignore case and spaces; table names are exact after trimming; anything else comes
  // back trimmed and lower-cased.
  const std::pair<const char*, const char*> cases[] = {
      {"Auto-detect", "multi"}, {" AUTO ", "multi"},
      {"autodetect", "multi"},  {"Ukrainian", "uk"},
      {" Chinese ", "zh"},      {"ukrainian", "ukrainian"},
      {" Swahili ", "swahili"}, {"", ""},
  };
  for (const auto& [language, code] : cases)
    EXPECT_EQ(language_to_code(language), code) << language;
}

TEST(LanguageOptions, SourceListStartsWithAutoDetectAndLabelsEqualValues) {
  auto languages = language_options();
  auto sources = source_language_options();
  ASSERT_EQ(languages.size(), 16u);
  ASSERT_EQ(sources.size(), 17u);
  EXPECT_EQ(sources[0], (nlohmann::json{{"value", "Auto-detect"}, {"label", "Auto-detect"}}));
  EXPECT_EQ(languages[0]["value"], "English");
  EXPECT_EQ(languages[15]["value"], "Chinese");
  for (size_t i = 0; i < languages.size(); ++i) {
    EXPECT_EQ(languages[i]["value"], languages[i]["label"]);
    // The source list is the language list shifted by one.
    EXPECT_EQ(sources[i + 1], languages[i]);
  }
}

TEST(SettingsFileText, FieldOrderSeparatorsAndTextAsIs) {
  TranslationSettings settings;
  // Cyrillic text and embedded double quotes check that non-ASCII is kept and quotes are escaped;
  // the device id set here must still be written as null.
  settings.voice = "Тёплый \"w\"";
  settings.inputDeviceId = 2;
  EXPECT_EQ(settings_file_text(settings),
            "{\"fromLanguage\": \"Auto-detect\", \"toLanguage\": \"English\", \"latencyMode\": "
            "\"lab\", \"voiceMode\": \"personal\", \"voice\": \"Тёплый \\\"w\\\"\", "
            "\"inputDeviceId\": null, \"outputDeviceId\": null}");
}

TEST(SafeUserId, KeepsLettersDigitsDashUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"7f9c2a1e-0b4d-4c8e-9a77-12ab34cd56ef", "7f9c2a1e-0b4d-4c8e-9a77-12ab34cd56ef"},
      {"../etc/passwd", "___etc_passwd"},
      {"a.b/c d", "a_b_c_d"},
      {"user_1", "user_1"},
      {"é1", "_1"},
  };
  for (const auto& [id, safe] : cases) EXPECT_EQ(safe_user_id(id), safe) << id;
}

TEST(JsonTextForm, OtherTypesBecomeTheirTextForm) {
  EXPECT_EQ(json_text_form("Warm"), "Warm");
  EXPECT_EQ(json_text_form(true), "True");
  EXPECT_EQ(json_text_form(5), "5");
  EXPECT_EQ(json_text_form(1.5), "1.5");
  // Strings inside an array are single-quoted, numbers bare.
  EXPECT_EQ(json_text_form(nlohmann::json::array({"a", 1})), "['a', 1]");
}

TEST(JsonTextForm, DeepValuesAreCutShortInsteadOfWalkedToTheEnd) {
  nlohmann::json deep = "x";
  // The expected text puts the cut at depth 64: 64 opening brackets, then "[...]".
  for (int i = 0; i < 100000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto text = json_text_form(deep);
  EXPECT_EQ(text, std::string(64, '[') + "[...]" + std::string(64, ']'));
}

}  // namespace
}  // namespace talvane::api
