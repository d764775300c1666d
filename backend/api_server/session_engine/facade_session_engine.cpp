/*
 * Adapts the engine facade to the SessionEngine interface that the session runner drives.
 * facade_engine_factory builds a facade from the settings and the io_context, passes its creation
 * error on as an Error, and wraps the facade. Run, shutdown, whole-component stop, error, log and
 * settings go straight to the facade.
 */
#include "backend/api_server/session_engine/facade_session_engine.h"

#include "backend/engine/audio/mic_stream.h"
#include "backend/engine/facade/vad_overlap_translator.h"

namespace talvane::api {
namespace {

class FacadeSessionEngine final : public SessionEngine {
 public:
  explicit FacadeSessionEngine(std::unique_ptr<engine::VADOverlapTranslator> facade)
      : facade_(std::move(facade)) {}

  boost::asio::awaitable<Status> run() override { return facade_->run(); }
  boost::asio::awaitable<void> shutdown() override { return facade_->shutdown(); }
  void stop_components() override { facade_->stop_components(); }
  // The facade stops its components only as a whole, and that stop does not fail.
  void stop_component(std::string_view) override {}

  std::optional<std::string> last_error() const override { return facade_->last_error(); }
  std::vector<engine::TranslationLogEntry> get_translation_log() const override {
    return facade_->get_translation_log();
  }
  // Copies the mic's device, rate, chunk counts and peaks into one MicStatus at call time; it
  // always returns a value.
  std::optional<MicStatus> mic_status() const override {
    const auto& mic = facade_->mic();
    return MicStatus{.input_device = mic.input_device(),
                     .sample_rate = mic.sample_rate(),
                     .total_chunks = mic.total_chunks(),
                     .non_silent_chunks = mic.non_silent_chunks(),
                     .last_peak = mic.last_peak(),
                     .max_peak = mic.max_peak()};
  }
  // Empty when the facade has no output device; otherwise whatever parse_device_ref makes of the
  // device it reports.
  std::optional<engine::DeviceRef> output_device() const override {
    auto device = facade_->output_device();
    return device ? engine::parse_device_ref(*device) : std::nullopt;
  }
  std::shared_ptr<engine::Settings> settings() const override { return facade_->settings(); }

 private:
  std::unique_ptr<engine::VADOverlapTranslator> facade_;
};

}  // namespace

SessionEngineFactory facade_engine_factory() {
  return [](std::shared_ptr<engine::Settings> settings,
            boost::asio::io_context& loop) -> Result<std::unique_ptr<SessionEngine>> {
    auto facade = engine::VADOverlapTranslator::create(std::move(settings), loop);
    // The explicit unique_ptr<SessionEngine> converts the derived pointer to the type the Result
    // holds.
    if (!facade) return Error{facade.error()};
    return std::unique_ptr<SessionEngine>(
        std::make_unique<FacadeSessionEngine>(std::move(*facade)));
  };
}

}  // namespace talvane::api
