#pragma once
// What a translation session needs from the engine. The session runner works against this
// interface, so its waits, watchdog and stop rules can be exercised with a scripted engine; the
// real engine is plugged in through a factory.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/translation_log.h"

namespace boost::asio {
class io_context;
}

namespace talvane::api {

// The microphone's device and counters, readable from any thread.
struct MicStatus {
  std::optional<engine::DeviceRef> input_device;
  int sample_rate = 0;
  std::uint64_t total_chunks = 0;
  std::uint64_t non_silent_chunks = 0;
  int last_peak = 0;
  int max_peak = 0;
};

class SessionEngine {
 public:
  virtual ~SessionEngine() = default;

  // On the session loop. Ends without error only after shutdown(); otherwise the error's text.
  virtual boost::asio::awaitable<Status> run() = 0;
  // On the session loop: ends run() and stops the components.
  virtual boost::asio::awaitable<void> shutdown() = 0;
  // Any thread, any number of times; the components are stopped once.
  virtual void stop_components() = 0;
  // Last resort when stop_components() throws: stops one component ("engine", "deepgram", "tts"
  // or "mic") by itself.
  virtual void stop_component(std::string_view name) = 0;

  // Safe from any thread.
  virtual std::optional<std::string> last_error() const = 0;
  virtual std::vector<engine::TranslationLogEntry> get_translation_log() const = 0;
  // None while the engine has no microphone.
  virtual std::optional<MicStatus> mic_status() const = 0;
  virtual std::optional<engine::DeviceRef> output_device() const = 0;
  // The session's shared settings record; only code on the session loop changes its languages.
  virtual std::shared_ptr<engine::Settings> settings() const = 0;
};

// Builds the engine on the session loop from a filled settings record; the first component's
// failure comes back as the error text.
using SessionEngineFactory = std::function<Result<std::unique_ptr<SessionEngine>>(
    std::shared_ptr<engine::Settings>, boost::asio::io_context&)>;

}  // namespace talvane::api
