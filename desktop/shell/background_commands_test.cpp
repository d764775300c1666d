#include "desktop/shell/background_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>

#include "desktop/audio/scripted_audio_platform.h"
#include "desktop/backend/fake_backend.h"
#include "desktop/platform/scripted_process_control.h"
#include "desktop/recorder/scripted_audio_input.h"

namespace talvane::desktop {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The window's thread as the commands see it: tasks they hand over queue up until the test runs
// them on its own thread.
class WindowThread {
 public:
  BackgroundCommands::Wake wake() {
    return [this](BackgroundCommands::Task task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      changed_.notify_all();
    };
  }
  // Runs handed-over tasks until `done` holds; false when it did not within the bound.
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  // Takes the tasks handed over so far without running them.
  std::deque<BackgroundCommands::Task> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<BackgroundCommands::Task> tasks_;
};

TEST(BackgroundCommandsTest, ACommandRunsOffTheWindowThreadWhichGetsItsEventsThenItsReply) {
  WindowThread window;
  BackgroundCommands commands(window.wake());
  const auto window_id = std::this_thread::get_id();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::string> seen;  // only ever touched on the window's thread
  std::thread::id worked_on;

  ASSERT_TRUE(commands.start(
      [&] {
        worked_on = std::this_thread::get_id();
        commands.post([&] { seen.push_back("started"); });
        released.wait();  // a download that takes its time
        commands.post([&] { seen.push_back("finished"); });
        return CommandReply::success("0.3.0");
      },
      [&](CommandReply reply) {
        EXPECT_EQ(std::this_thread::get_id(), window_id);
        seen.push_back("reply " + reply.value.get<std::string>());
      }));
  // Meanwhile the window's thread is free: it serves the first event and a quick command.
  ASSERT_TRUE(window.run_until([&] { return !seen.empty(); }));
  ASSERT_TRUE(commands.start([] { return CommandReply::failure("quick"); },
                             [&](CommandReply reply) { seen.push_back(reply.error); }));
  ASSERT_TRUE(window.run_until([&] { return seen.size() == 2; }));
  release.set_value();
  ASSERT_TRUE(window.run_until([&] { return seen.size() == 4; }));

  EXPECT_NE(worked_on, window_id);
  EXPECT_EQ(seen, (std::vector<std::string>{"started", "quick", "finished", "reply 0.3.0"}));
}

TEST(BackgroundCommandsTest, StopJoinsEveryThreadAndDropsWhatTheWindowHasNotRun) {
  // The thread sanitizer starts a thread of its own at a program's first thread: make one first.
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();
  WindowThread window;
  auto commands = std::make_unique<BackgroundCommands>(window.wake());
  std::promise<void> release;
  auto released = release.get_future().share();
  int answered = 0;
  int ran = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(commands->start(
        [&, released] {
          released.wait();
          return CommandReply::success(nullptr);
        },
        [&](CommandReply) { ++answered; }));
  }
  commands->post([&] { ++ran; });
  EXPECT_EQ(thread_count(), threads_before + 3);

  // The exit: the commands are made to end (here: released), then stopped.
  release.set_value();
  commands->stop();
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_FALSE(commands->start([] { return CommandReply::success(nullptr); },
                               [&](CommandReply) { ++answered; }));
  // Wake-ups the window's loop gets to late, even after the commands are gone, run nothing.
  auto late = window.take();
  EXPECT_FALSE(late.empty());
  commands.reset();
  for (auto& task : late) task();
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(ran, 0);
}

TEST(BackgroundCommandsTest, CommandsOneAfterAnotherAreEachAnsweredOnce) {
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();
  WindowThread window;
  BackgroundCommands commands(window.wake());
  std::vector<int> answers;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(
        commands.start([i] { return CommandReply::success(i); },
                       [&](CommandReply reply) { answers.push_back(reply.value.get<int>()); }));
    ASSERT_TRUE(window.run_until([&] { return answers.size() == std::size_t(i) + 1; }));
  }
  commands.stop();
  EXPECT_EQ(thread_count(), threads_before);
  ASSERT_EQ(answers.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[i], i);
}

// Holds a command's work at one step until the test opens it. The hold has a bound, so a command
// run on the window's thread shows up as answers in the wrong order instead of a hang.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return open_; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// The page's slow commands over scripted processes, audio and microphone, run as the window runs
// them: run_command on the window's thread, answers back on it.
class SlowCommandsTest : public ::testing::Test {
 public:
  SlowCommandsTest() {
    services_.backend = &manager_;
    services_.audio = &audio_;
    services_.recorder = &recorder_;
    auto resources = folder_ / "resources";
    std::filesystem::create_directories(resources / "installers");
    std::ofstream(resources / "installers" / audio_.installer_package_name()) << "package";
    services_.installer.resource_dir = resources;
    services_.installer.temp_dir = folder_;
    services_.installer.process_id = getpid();
    services_.installer.poll_step = 50ms;
  }
  ~SlowCommandsTest() override {
    gate_.open();
    microphone_.set(&testing::ScriptedInput::hold_release, false);
    cancel_background_commands(services_);
    background_.stop();
    manager_.stop_managed_backend();
    waiting_manager_.stop_managed_backend();
    std::filesystem::remove_all(folder_);
  }

  // Runs the command as the window does; its answers land in `seen`, on the window's thread.
  void run(const std::string& name) {
    run_command(services_, background_, name, nullptr, [this](CommandReply reply) {
      if (std::this_thread::get_id() != window_id_) seen_.push_back("answered off the window");
      seen_.push_back(reply.ok ? reply.value.dump() : "error: " + reply.error);
    });
  }

  const std::thread::id window_id_ = std::this_thread::get_id();
  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("talvane-slow-commands-" + std::to_string(getpid()));
  static BackendLaunchConfig launch_config(int port) {
    BackendLaunchConfig config;
    config.port = port;
    return config;
  }
  // A start that waits for a backend which never becomes healthy.
  static BackendLaunchConfig waiting_config() {
    BackendLaunchConfig config = launch_config(testing::free_port());
    config.dev_backend = "/bin/true";
    config.health_wait_seconds = 600;
    return config;
  }

  testing::FakeBackend backend_;
  testing::ScriptedProcessControl processes_;
  BackendProcessManager manager_{processes_, launch_config(backend_.port())};
  BackendProcessManager waiting_manager_{processes_, waiting_config()};
  testing::ScriptedAudioPlatform audio_;
  testing::ScriptedInput microphone_;
  VoiceRecordingState recorder_{microphone_.factory(), RecorderLimits{3s, 20s}};
  ShellServices services_;
  Gate gate_;
  WindowThread window_;
  std::vector<std::string> seen_;  // only ever touched on the window's thread
  BackgroundCommands background_{window_.wake()};
};

// Each makes its command hold on its way, at the gate or at the microphone's release.
void hold_start(SlowCommandsTest& t) {
  // An older backend on the port is taken over; its termination holds.
  t.processes_.owner_lines = "4242";
  t.processes_.on_terminate = [&t](const std::string&) {
    t.gate_.pass();
    t.backend_.stop();
  };
}
void hold_install(SlowCommandsTest& t) {
  t.audio_.reports = {{"Built-in Microphone", ""}, {"CABLE Output", ""}};
  t.audio_.on_install = [&t] { t.gate_.pass(); };
}
void hold_recording_stop(SlowCommandsTest& t) {
  ASSERT_TRUE(t.recorder_.start().ok());
  t.microphone_.set(&testing::ScriptedInput::hold_release, true);
}

struct SlowCommand {
  const char* name;
  void (*hold)(SlowCommandsTest&);
  const char* reply;
};

class EachSlowCommand : public SlowCommandsTest,
                        public ::testing::WithParamInterface<SlowCommand> {};

TEST_P(EachSlowCommand, LeavesTheWindowFreeAndIsAnsweredOnIt) {
  ::testing::internal::CaptureStdout();
  GetParam().hold(*this);
  run(GetParam().name);
  // The window's loop runs something else while the command holds...
  background_.post([this] { seen_.push_back("idle"); });
  ASSERT_TRUE(window_.run_until([&] { return !seen_.empty(); }));
  // ...and gets the reply once it goes on.
  gate_.open();
  microphone_.set(&testing::ScriptedInput::hold_release, false);
  ASSERT_TRUE(window_.run_until([&] { return seen_.size() >= 2; }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen_, (std::vector<std::string>{"idle", GetParam().reply}));
}

INSTANTIATE_TEST_SUITE_P(
    SlowCommands, EachSlowCommand,
    ::testing::Values(
        SlowCommand{"ensure_backend_started", hold_start,
                    "error: Backend binary not found in the application resources, and the "
                    "development backend is unavailable"},
        SlowCommand{"install_virtual_microphone", hold_install,
                    "\"Talvane Virtual Cable installed and ready\""},
        SlowCommand{"stop_voice_sample_recording", hold_recording_stop,
                    "error: Recording captured too little audio (0.1s). Check your microphone "
                    "and try again."}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::erase(name, '_');
      return name;
    });

TEST_F(SlowCommandsTest, ASecondInstallWhileOneRunsIsRefused) {
  ::testing::internal::CaptureStdout();
  hold_install(*this);
  run("install_virtual_microphone");
  ASSERT_TRUE(gate_.wait_reached());
  run("install_virtual_microphone");
  ASSERT_TRUE(window_.run_until([&] { return !seen_.empty(); }));
  EXPECT_EQ(seen_.front(), "error: Talvane Virtual Cable is already being installed");
  gate_.open();
  ASSERT_TRUE(window_.run_until([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_.back(), "\"Talvane Virtual Cable installed and ready\"");
  // Once it is done, the next one runs.
  run("install_virtual_microphone");
  ASSERT_TRUE(window_.run_until([&] { return seen_.size() == 3; }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen_.back(), "\"Talvane Virtual Cable installed and ready\"");
}

TEST_F(SlowCommandsTest, TheExitEndsTheStartsAndInstallsWaitsAndRefusesLaterOnes) {
  ::testing::internal::CaptureStdout();
  // A start waiting for a backend that never answers, an install for a device that never
  // appears; each wait is far longer than the test's bounds.
  services_.backend = &waiting_manager_;
  services_.installer.device_wait = std::chrono::minutes(10);
  audio_.reports = {{"Built-in Microphone", ""}};
  Gate spawned;
  Gate installed;
  spawned.open();
  installed.open();
  processes_.on_spawn = [&] { spawned.pass(); };
  audio_.on_install = [&] { installed.pass(); };
  run("ensure_backend_started");
  run("install_virtual_microphone");
  ASSERT_TRUE(spawned.wait_reached());
  ASSERT_TRUE(installed.wait_reached());

  cancel_background_commands(services_);
  ASSERT_TRUE(window_.run_until([&] { return seen_.size() == 2; }));
  run("ensure_backend_started");
  run("install_virtual_microphone");
  ASSERT_TRUE(window_.run_until([&] { return seen_.size() == 4; }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen_, std::vector<std::string>(4, "error: Talvane is closing"));
}

}  // namespace
}  // namespace talvane::desktop
