#pragma once
// Commands that wait on the network (the update check and download) run on threads of their own,
// so the window keeps drawing and answering other commands meanwhile. What such a command hands
// back, its reply and any events on the way, runs on the window's thread, in the order it was
// handed over. At exit every thread is joined, and what has not reached the window by then is
// dropped: it would only talk to a window that is closing.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/shell/command_table.h"

namespace talvane::desktop {

class BackgroundCommands {
 public:
  using Task = std::function<void()>;
  // Asks the window's thread to run the task soon; called from any thread. A task handed over
  // after the window's loop has ended may never run.
  using Wake = std::function<void(Task)>;

  explicit BackgroundCommands(Wake wake);
  ~BackgroundCommands();
  BackgroundCommands(const BackgroundCommands&) = delete;
  BackgroundCommands& operator=(const BackgroundCommands&) = delete;

  // Runs `work` on a thread of its own; `answer` gets its reply on the window's thread. False,
  // and nothing runs, once stop() has begun.
  bool start(std::function<CommandReply()> work, std::function<void(CommandReply)> answer);
  // Runs `task` on the window's thread, after what was handed over before it. Any thread.
  void post(Task task);
  // Joins every command's thread (the caller first makes them end: see
  // cancel_background_commands) and drops what the window's thread has not run yet.
  void stop();

 private:
  struct Outbox;
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void reap_finished();

  std::shared_ptr<Outbox> outbox_;
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
  bool stopping_ = false;
};

// Runs the page's command: at once when it is quick, on a thread of its own when it may take
// seconds (runs_in_background). Either way `answer` gets the reply on the window's thread, the
// caller's; after stop() began a slow command is answered "Talvane is closing" unrun.
void run_command(ShellServices& services, BackgroundCommands& background, std::string name,
                 nlohmann::json args, const std::function<void(CommandReply)>& answer);

}  // namespace talvane::desktop
