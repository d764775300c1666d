#include "desktop/shell/background_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>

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

}  // namespace
}  // namespace talvane::desktop
