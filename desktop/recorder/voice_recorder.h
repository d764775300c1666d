#pragma once
// The native voice recorder behind start_voice_sample_recording and stop_voice_sample_recording.
// Each recording runs on a thread of its own that opens the default input, collects the first
// channel until told to stop and hands back a WAV sample; the commands talk to it through three
// one-message channels (ready, stop, result).

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/result.h"
#include "desktop/recorder/audio_input.h"
#include "desktop/recorder/one_shot_channel.h"
#include "desktop/recorder/voice_sample.h"

namespace talvane::desktop {

struct StopMessage {};

struct RecorderLimits {
  std::chrono::milliseconds start = std::chrono::seconds(3);
  std::chrono::milliseconds finish = std::chrono::seconds(5);
};

class VoiceRecordingState {
 public:
  explicit VoiceRecordingState(AudioInputHostFactory hosts, RecorderLimits limits = {});
  ~VoiceRecordingState();
  VoiceRecordingState(const VoiceRecordingState&) = delete;
  VoiceRecordingState& operator=(const VoiceRecordingState&) = delete;

  // Succeeds once capture runs; a recording already running is left as it is.
  Status start();
  // Ends the running recording and returns its sample.
  Result<NativeVoiceSample> stop();

 private:
  struct Controller {
    OneShotSender<StopMessage> stop;
    OneShotReceiver<Result<NativeVoiceSample>> result;
    std::thread thread;
  };

  AudioInputHostFactory hosts_;
  RecorderLimits limits_;
  std::mutex mutex_;
  std::optional<Controller> controller_;
};

}  // namespace talvane::desktop
