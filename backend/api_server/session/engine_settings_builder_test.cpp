/*
 * Checks build_engine_settings against a fake device choice: one test reads every field of the
 * built record for a broadcasting start, the other captures standard output and checks that the
 * performance trace lines appear in order.
 */
#include "backend/api_server/session/engine_settings_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backend/api_server/session/fake_session_engine.h"

namespace talvane::api {
namespace {

using nlohmann::json;

// A start that sets every input the builder reads: the auto-detect source, a Ukrainian target, a
// voice, a personal voice id, and credentials where the Cartesia key is a number rather than a
// string.
EngineSettingsRequest request(std::string mode = "testing") {
  EngineSettingsRequest request;
  request.mode = std::move(mode);
  request.settings.fromLanguage = "Auto-detect";
  request.settings.toLanguage = "Ukrainian";
  request.settings.latencyMode = "fast_interpreter";
  request.settings.voice = "Warm";
  request.live_credentials = {{"openaiApiKey", "sk"}, {"cartesiaApiKey", 7}};
  request.custom_voice_id = "voice-9";
  return request;
}

TEST(EngineSettingsBuilder, FillsTheRecordFromTheStart) {
  testing::FakeDeviceChoice devices(true);
  engine::Settings defaults;
  defaults.app_mode = "test";
  // Broadcasting gives the "call" app mode even though the defaults say "test", and the devices
  // come from FakeDeviceChoice: input 1 and, with the virtual cable present, output 4.
  auto built = build_engine_settings(&defaults, request("broadcasting"), devices, nullptr);
  ASSERT_TRUE(built) << built.error();
  const auto& s = **built;
  EXPECT_EQ(s.app_mode, "call");
  EXPECT_EQ(s.input_device, std::optional<engine::DeviceRef>(1));
  EXPECT_EQ(s.output_device, std::optional<engine::DeviceRef>(4));
  EXPECT_EQ(s.source_lang, "multi");
  EXPECT_EQ(s.source_lang_label, "Auto-detect");
  EXPECT_EQ(s.target_lang, "uk");
  EXPECT_EQ(s.target_lang_label, "Ukrainian");
  EXPECT_EQ(s.interpreter_profile, "fast");
  EXPECT_EQ(s.silence_flush_sec, 0.3);
  EXPECT_EQ(s.tts_voice, "Warm");
  EXPECT_EQ(s.voice_mode, "personal");
  EXPECT_EQ(s.api_key, "sk");
  EXPECT_EQ(s.cartesia_api_key, "");  // not text
  EXPECT_EQ(s.deepgram_access_token, "");
  EXPECT_EQ(s.cartesia_voice_id, "voice-9");
  EXPECT_EQ(defaults.app_mode, "test");  // the defaults stay as they were
}

TEST(EngineSettingsBuilder, TracesItsStepsInOrder) {
  // The log file name carries the process id, so runs in different processes write different
  // files; it is removed both before and after the run.
  const auto log = std::filesystem::temp_directory_path() /
                   ("talvane-build-trace-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(log);
  setenv("TALVANE_PERF_LOG", log.c_str(), 1);
  ApiPerfTrace trace(/*debug=*/false, /*performance_debug=*/true, log.parent_path());
  testing::FakeDeviceChoice devices(true);
  engine::Settings defaults;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(build_engine_settings(&defaults, request(), devices, &trace));
  auto output = ::testing::internal::GetCapturedStdout();
  unsetenv("TALVANE_PERF_LOG");
  std::filesystem::remove(log);

  // Each expected piece is searched for from where the previous one was found, so the test fails
  // when the pieces appear out of order, not only when one is missing.
  size_t at = 0;
  for (const char* expected :
       {"PERF api.build_engine_settings_start +", "tts_provider_selected=cartesia\n",
        "PERF api.build_engine_settings_base +", "PERF api.build_engine_settings_credentials +",
        "ms openai=True deepgram_key=False deepgram_token=False cartesia=False\n",
        "PERF api.build_engine_settings_post_init +",
        "ms latency_mode=lab interpreter_profile=fast source_lang=multi "
        "source_lang_label=Auto-detect target_lang=uk target_lang_label=Ukrainian\n",
        "PERF api.build_engine_settings_voice_from_start_contract +", "ms has_voice_id=True\n",
        "PERSONAL VOICE -> using cartesia voice engine\n",
        "PERF api.build_engine_settings_done +"}) {
    auto found = output.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\n" << output;
    at = found;
  }
}

}  // namespace
}  // namespace talvane::api
