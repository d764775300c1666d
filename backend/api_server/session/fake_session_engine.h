#pragma once
// A scripted engine for the session runner's tests: it becomes ready, counts, fails, hangs or
// refuses to stop as the test says, and records what the runner did to it.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backend/api_server/session/session_engine.h"

namespace talvane::api::testing {

// What the test sets up and reads back; shared by every engine one factory builds.
struct EngineScript {
  // Set before the start.
  std::optional<std::string> create_error;  // the factory fails with it
  std::optional<std::string> run_error;     // run() fails at once with it
  bool ready_on_run = true;                 // run() calls on_ready
  bool shutdown_throws = false;
  bool ignore_stop = false;  // shutdown and stop_components leave run() running
  bool stop_components_throws = false;
  std::chrono::milliseconds create_delay{0};

  // Set at any time.
  std::atomic<std::uint64_t> non_silent_chunks{0};
  std::atomic<int> log_entries{0};

  // Read back.
  std::atomic<int> created{0};
  std::atomic<int> shutdowns{0};
  std::atomic<int> component_stops{0};  // stop_components calls that stopped something
  std::atomic<int> component_stop_calls{0};
  std::mutex mutex;
  std::vector<std::string> single_stops;  // stop_component names, in order
};

class FakeSessionEngine final : public SessionEngine {
 public:
  FakeSessionEngine(std::shared_ptr<EngineScript> script,
                    std::shared_ptr<engine::Settings> settings, boost::asio::io_context& io)
      : script_(std::move(script)), settings_(std::move(settings)), io_(io) {
    ++script_->created;
    engines().push_back(this);
  }
  ~FakeSessionEngine() override {
    std::lock_guard lock(registry_mutex());
    std::erase(engines(), this);
  }

  boost::asio::awaitable<Status> run() override {
    auto executor = co_await boost::asio::this_coro::executor;
    if (script_->run_error) {
      set_last_error(*script_->run_error);
      co_return Error{*script_->run_error};
    }
    if (script_->ready_on_run && settings_->on_ready) settings_->on_ready();
    timer_.emplace(executor, boost::asio::steady_timer::time_point::max());
    while (!finished_) {
      boost::system::error_code ignored;
      co_await timer_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    if (failure_) {
      set_last_error(*failure_);
      co_return Error{*failure_};
    }
    co_return ok_status();
  }

  boost::asio::awaitable<void> shutdown() override {
    ++script_->shutdowns;
    if (script_->shutdown_throws) throw std::runtime_error("the loop refused the shutdown");
    if (!script_->ignore_stop) finish(std::nullopt);
    stop_components();
    co_return;
  }

  void stop_components() override {
    ++script_->component_stop_calls;
    if (script_->stop_components_throws) throw std::runtime_error("stop failed");
    if (!stopped_.exchange(true)) ++script_->component_stops;
    if (!script_->ignore_stop) {
      boost::asio::post(io_, [this] { finish(std::nullopt); });
    }
  }

  void stop_component(std::string_view name) override {
    std::lock_guard lock(script_->mutex);
    script_->single_stops.emplace_back(name);
    if (name == "tts") throw std::runtime_error("synthesiser already gone");
  }

  std::optional<std::string> last_error() const override {
    std::lock_guard lock(mutex_);
    return last_error_;
  }
  std::vector<engine::TranslationLogEntry> get_translation_log() const override {
    std::vector<engine::TranslationLogEntry> log;
    for (int i = 0; i < script_->log_entries.load(); ++i) {
      log.push_back(
          {"spoken-" + std::to_string(i), "spoken", "00:01", "hola " + std::to_string(i)});
    }
    return log;
  }
  std::optional<MicStatus> mic_status() const override {
    return MicStatus{.input_device = engine::DeviceRef(2),
                     .sample_rate = 44100,
                     .total_chunks = 40,
                     .non_silent_chunks = script_->non_silent_chunks.load(),
                     .last_peak = 120,
                     .max_peak = 9000};
  }
  std::optional<engine::DeviceRef> output_device() const override {
    return settings_->output_device;
  }
  std::shared_ptr<engine::Settings> settings() const override { return settings_; }

  // From the test thread: ends run() with this failure, on the loop.
  void fail(std::string text) {
    boost::asio::post(io_, [this, text] { finish(text); });
  }
  // From the test thread: ends run() without failure even when stops are ignored.
  void release() {
    boost::asio::post(io_, [this] { finish(std::nullopt, /*forced=*/true); });
  }

  // The engines alive now (the runner owns them).
  static std::vector<FakeSessionEngine*>& engines() {
    static std::vector<FakeSessionEngine*> list;
    return list;
  }
  static std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
  }

 private:
  void finish(std::optional<std::string> failure, bool forced = false) {
    if (script_->ignore_stop && !forced && !failure) return;
    if (finished_) return;
    finished_ = true;
    failure_ = std::move(failure);
    if (timer_) timer_->cancel();
  }
  void set_last_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    last_error_ = text;
  }

  std::shared_ptr<EngineScript> script_;
  std::shared_ptr<engine::Settings> settings_;
  boost::asio::io_context& io_;
  std::optional<boost::asio::steady_timer> timer_;
  bool finished_ = false;  // loop only
  std::optional<std::string> failure_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> last_error_;
};

inline SessionEngineFactory fake_engine_factory(std::shared_ptr<EngineScript> script) {
  return [script](std::shared_ptr<engine::Settings> settings,
                  boost::asio::io_context& io) -> Result<std::unique_ptr<SessionEngine>> {
    if (script->create_delay.count() > 0) std::this_thread::sleep_for(script->create_delay);
    if (script->create_error) return Error{*script->create_error};
    std::lock_guard lock(FakeSessionEngine::registry_mutex());
    return std::unique_ptr<SessionEngine>(
        std::make_unique<FakeSessionEngine>(script, std::move(settings), io));
  };
}

// Device choices without hardware: an input at 1, the virtual cable at 4 when there is one.
class FakeDeviceChoice final : public engine::DeviceChoice {
 public:
  explicit FakeDeviceChoice(bool has_virtual_output) : has_virtual_output_(has_virtual_output) {}
  std::optional<int> automatic_input() override { return 1; }
  std::optional<int> virtual_output() override {
    return has_virtual_output_ ? std::optional<int>(4) : std::nullopt;
  }

 private:
  bool has_virtual_output_;
};

}  // namespace talvane::api::testing
