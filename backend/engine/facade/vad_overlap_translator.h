#pragma once
// The engine facade: the one object through which the backend service uses the translation
// engine. It builds the components in a fixed order (the microphone before the transcriber, so
// the transcriber declares the rate actually captured), runs the scheduler on the transcriber's
// snapshots on the session's event loop, and stops every component exactly once however the run
// ends. It owns the translate operation and the translation log.
//
// The session loop must outlive it. Destroy it after run() has returned, or after the loop has
// stopped for good.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/translation_log.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace talvane::engine {

class MicStream;

inline constexpr char kEngineStoppedUnexpectedly[] = "Translation engine stopped unexpectedly.";

class VADOverlapTranslator {
 public:
  // Builds the components in their order on the given session loop. The first component's
  // failure (microphone, synthesiser, ...) comes back as the error text; nothing keeps running.
  static Result<std::unique_ptr<VADOverlapTranslator>> create(std::shared_ptr<Settings> settings,
                                                              boost::asio::io_context& loop);
  ~VADOverlapTranslator();  // stops the components if still running
  VADOverlapTranslator(const VADOverlapTranslator&) = delete;
  VADOverlapTranslator& operator=(const VADOverlapTranslator&) = delete;

  // On the session loop. Ends without error only after shutdown(); otherwise the error's text
  // (also kept as last_error()).
  boost::asio::awaitable<Status> run();
  // On the session loop: sets the shutdown event, stops the components.
  boost::asio::awaitable<void> shutdown();
  // Any thread, any number of times; the components are stopped once.
  void stop_components();

  // Safe from any thread:
  std::optional<std::string> last_error() const;
  std::vector<TranslationLogEntry> get_translation_log() const;
  const MicStream& mic() const;                      // counters are atomics; sample_rate()
  std::optional<std::string> output_device() const;  // the synthesiser's output device
  // The shared settings record. Only code running ON THE SESSION LOOP may change its language
  // fields (the session runner posts the live language change to the loop).
  std::shared_ptr<Settings> settings() const;

 private:
  struct Parts;
  explicit VADOverlapTranslator(std::unique_ptr<Parts> parts);

  std::unique_ptr<Parts> parts_;
};

}  // namespace talvane::engine
