#pragma once
// Engine settings for a session against the local cloud program, on ALSA test devices named by
// the test: English to Spanish, 16 kHz in 10 ms blocks, the fast profile, every provider at the
// local cloud with a test key and a personal voice. Tests change what they examine afterwards.
#include <memory>
#include <string>

#include "backend/engine/core/settings.h"
#include "tests/support/localcloud_process.h"

namespace talvane::testing {

inline std::shared_ptr<engine::Settings> engine_session_settings(const LocalCloudProcess& cloud,
                                                                 const std::string& microphone,
                                                                 const std::string& speakers) {
  auto s = std::make_shared<engine::Settings>();
  engine::apply_latency_profile(*s, "fast_interpreter");
  s->input_device = engine::DeviceRef(microphone);
  s->output_device = engine::DeviceRef(speakers);
  s->sample_rate = 16000;
  s->chunk_ms = 10;
  s->source_lang = "en";
  s->target_lang = "es";
  s->api_key = "test-key";
  s->openai_base_url = cloud.url("openai");
  s->deepgram_api_url = cloud.url("deepgram");
  s->deepgram_api_key = "test-key";
  s->cartesia_api_url = cloud.url("cartesia");
  s->cartesia_api_key = "test-key";
  s->cartesia_voice_id = "voice-1";
  return s;
}

}  // namespace talvane::testing
