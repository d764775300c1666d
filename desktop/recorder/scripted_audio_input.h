/*
 * Stands in for the default input in recorder tests: a test sets the fields, hands factory() to
 * the recorder, and each host it makes reads this same script. The host reports the scripted
 * device and configuration and fails opening as told; the stream it opens fails starting as told,
 * or publishes its data callback into `running`, where deliver() calls it. Two gates pause the
 * recording thread inside opening or inside the stream's release, so tests can force the start and
 * finish timeouts. Every host and stream holds a reference to the script, so the script must
 * outlive them.
 */
#pragma once
// A default input the test scripts: which step fails and how, and the buffers it delivers.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/recorder/audio_input.h"

namespace talvane::desktop::testing {

struct ScriptedInput {
  bool has_device = true;
  Result<InputConfig> config = InputConfig{1, 48000, SampleFormat::kInt16};
  std::optional<std::string> open_error;
  std::optional<std::string> start_error;

  // Guarded by `mutex`: the data callback of the running stream, and gates the test opens to
  // hold the recording thread at a step.
  std::mutex mutex;
  std::condition_variable changed;
  // Set only between a successful start() and the stream's destruction, so deliver() outside that
  // window does nothing.
  InputDataCallback running;
  bool hold_open = false;
  bool hold_release = false;
  // Counted once per factory call, so a test can check that a second start() made no new host.
  int hosts_made = 0;
  int streams_released = 0;

  // Calls the running stream's callback with `frames` of int16 mono samples of `value`.
  void deliver(std::size_t frames, std::int16_t value) {
    std::vector<std::int16_t> data(frames, value);
    // The callback runs under the lock so the stream's destructor, which clears `running` under
    // the same lock, cannot release it mid-call.
    std::lock_guard lock(mutex);
    if (running) running(data.data(), data.size());
  }
  void set(bool ScriptedInput::*gate, bool value) {
    std::lock_guard lock(mutex);
    this->*gate = value;
    changed.notify_all();
  }
  void wait_while(bool ScriptedInput::*gate) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !(this->*gate); });
  }

  AudioInputHostFactory factory();
};

class ScriptedStream final : public InputStream {
 public:
  ScriptedStream(ScriptedInput& script, InputDataCallback on_data)
      : script_(script), on_data_(std::move(on_data)) {}
  ~ScriptedStream() override {
    // Blocks while hold_release is set, which keeps the recorder's stop() from getting a result.
    script_.wait_while(&ScriptedInput::hold_release);
    std::lock_guard lock(script_.mutex);
    script_.running = nullptr;
    ++script_.streams_released;
    script_.changed.notify_all();
  }
  Status start() override {
    // A start error returns before `running` is set, so no data can be delivered.
    if (script_.start_error) return Error{*script_.start_error};
    std::lock_guard lock(script_.mutex);
    script_.running = on_data_;
    return ok_status();
  }

 private:
  ScriptedInput& script_;
  InputDataCallback on_data_;
};

class ScriptedHost final : public AudioInputHost {
 public:
  explicit ScriptedHost(ScriptedInput& script) : script_(script) {}
  bool has_default_input() override { return script_.has_device; }
  Result<InputConfig> default_input_config() override { return script_.config; }
  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig&,
                                                          InputDataCallback on_data) override {
    script_.wait_while(&ScriptedInput::hold_open);
    if (script_.open_error) return Error{*script_.open_error};
    return std::unique_ptr<InputStream>(std::make_unique<ScriptedStream>(script_, on_data));
  }

 private:
  ScriptedInput& script_;
};

inline AudioInputHostFactory ScriptedInput::factory() {
  return [this]() -> std::unique_ptr<AudioInputHost> {
    {
      std::lock_guard lock(mutex);
      ++hosts_made;
    }
    return std::make_unique<ScriptedHost>(*this);
  };
}

}  // namespace talvane::desktop::testing
