/*
 * Manages the one backend child the shell may own, using ProcessControl and the loopback health
 * probe. A start reuses a healthy child, drops one that has exited, stops any other healthy
 * backend on the port, spawns the first available binary and then polls health until a deadline.
 * The slot's lock is released during the takeover and the health wait. cancel wakes those waits
 * and turns later starts into kClosing errors.
 */
#include "desktop/backend/backend_process.h"

#include <exception>
#include <sstream>

#include "common/program_paths.h"
#include "common/text.h"

namespace talvane::desktop {
namespace {

using Clock = std::chrono::steady_clock;

long whole_seconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

constexpr const char* kUnavailable = "Backend process state is unavailable";
constexpr const char* kClosing = "Talvane is closing";

}  // namespace

nlohmann::ordered_json to_json(const BackendStatus& status) {
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["managed"] = status.managed;
  out["apiUrl"] = status.api_url;
  out["message"] = status.message;
  return out;
}

BackendLaunchConfig default_backend_launch_config() {
  BackendLaunchConfig config;
  auto resources = executable_dir();
  config.packaged_candidates = {resources / "bin" / "talvane-api",
                                resources / "resources" / "bin" / "talvane-api"};
#ifdef TALVANE_DEV_BACKEND
  config.dev_backend = TALVANE_DEV_BACKEND;
#endif
  return config;
}

BackendProcessState::Guard::Guard(BackendProcessState& state)
    : state_(&state), lock_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

// Marks the state broken only when this guard still holds the lock and more exceptions are in
// flight than at construction, meaning unwinding is passing through; a moved-from guard owns no
// lock and marks nothing.
BackendProcessState::Guard::~Guard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    state_->broken_ = true;
  }
}

// The guard is built first so that broken_ is read under the mutex; on a broken state the guard is
// destroyed on return, which unlocks.
std::optional<BackendProcessState::Guard> BackendProcessState::lock() {
  std::optional<Guard> guard;
  guard.emplace(*this);
  if (broken_) return std::nullopt;
  return guard;
}

bool BackendProcessState::broken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_;
}

BackendProcessManager::BackendProcessManager(ProcessControl& processes, BackendLaunchConfig config)
    : processes_(processes), config_(std::move(config)) {}

std::string BackendProcessManager::api_url() const {
  return "http://127.0.0.1:" + std::to_string(config_.port);
}

bool BackendProcessManager::health_ok() const {
  return backend_health_ok(config_.port);
}

BackendStatus BackendProcessManager::backend_status() {
  BackendStatus status;
  status.running = health_ok();
  {
    auto guard = state_.lock();
    status.managed = guard && guard->child().has_value();
  }
  status.message = health_ok() ? "Backend is running" : "Backend is not reachable";
  status.api_url = api_url();
  return status;
}

Result<BackendStatus> BackendProcessManager::ensure_backend_started() {
  if (cancel_.cancelled()) return Error{kClosing};
  auto started = ensure_started_locked();
  // A start ended by the exit says so, whichever wait it was in.
  if (!started && cancel_.cancelled()) return Error{kClosing};
  return started;
}

void BackendProcessManager::cancel() {
  cancel_.cancel();
}

Result<BackendStatus> BackendProcessManager::ensure_started_locked() {
  {
    auto guard = state_.lock();
    if (!guard) return Error{kUnavailable};
    auto& child = guard->child();
    // A healthy child is reused as is. Otherwise the slot is cleared when the child has exited or
    // its state cannot be read; a child that is still running but not yet healthy stays, so this
    // start joins its wait.
    if (child) {
      if (health_ok()) return BackendStatus{true, true, api_url(), "Backend is already managed"};
      auto exited = processes_.child_exited(*child);
      if (!exited || exited->has_value()) child.reset();
    }
  }

  // Reached only without a healthy child in the slot, so whatever answers here is treated as a
  // foreign backend and must stop before anything is spawned.
  if (health_ok() && !take_over_port()) {
    return Error{
        "An older Talvane backend is already running and could not be stopped. Quit Talvane "
        "completely and open it again."};
  }

  {
    auto guard = state_.lock();
    if (!guard) return Error{kUnavailable};
    auto& child = guard->child();
    // Spawns only when the slot is still empty, because another start may have filled it while the
    // lock was released.
    if (!child) {
      auto spawned = spawn_backend();
      if (!spawned) return Error{spawned.error()};
      child = *spawned;
    }
  }
  return wait_for_health();
}

bool BackendProcessManager::take_over_port() {
  if (health_ok()) {
    request_backend_session_stop(config_.port);
    auto owners = processes_.port_owner_lines(config_.port);
    if (owners) {
      std::istringstream lines(*owners);
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto pid = trim(line);
        if (!pid.empty()) processes_.terminate(pid);
      }
      auto killed_at = Clock::now();
      // Polls every 100 ms until health fails or 3 whole seconds pass; whole_seconds_since
      // truncates, so 2.9 s still counts as 2. A cancel ends the wait early, and the result then
      // rests on one last probe.
      while (whole_seconds_since(killed_at) < 3 && health_ok()) {
        if (cancel_.wait_for(std::chrono::milliseconds(100))) break;
      }
    }
  }
  return !health_ok();
}

Result<pid_t> BackendProcessManager::spawn_backend() {
  LaunchOptions options;
  options.extra_env = {{"API_HOST", "127.0.0.1"},
                       {"API_PORT", std::to_string(config_.port)},
                       {"LANG", "en_US.UTF-8"},
                       {"LC_ALL", "en_US.UTF-8"}};
  options.null_streams = true;
  options.die_with_parent = true;

  // The first packaged candidate that exists is the only one tried: if it fails to spawn, the dev
  // backend is not used as a fallback.
  for (const auto& candidate : config_.packaged_candidates) {
    if (!file_exists(candidate)) continue;
    if (!candidate.has_parent_path()) return Error{"Bundled backend path has no parent directory"};
    options.program = candidate;
    options.working_dir = candidate.parent_path();
    auto pid = processes_.spawn_child(options);
    if (!pid) return Error{"Failed to start bundled backend: " + pid.error()};
    return *pid;
  }
  if (!config_.dev_backend.empty() && file_exists(config_.dev_backend)) {
    options.program = config_.dev_backend;
    options.working_dir = config_.dev_backend.parent_path();
    auto pid = processes_.spawn_child(options);
    if (!pid) return Error{"Failed to start dev backend: " + pid.error()};
    return *pid;
  }
  return Error{
      "Backend binary not found in the application resources, and the development backend is "
      "unavailable"};
}

Result<BackendStatus> BackendProcessManager::wait_for_health() {
  auto started = Clock::now();
  for (;;) {
    // With health_wait_seconds at 30 this gives up once 30 whole seconds have passed; the error
    // leaves the child in its slot.
    if (whole_seconds_since(started) > config_.health_wait_seconds - 1) {
      return Error{"Backend process started but health check did not become ready"};
    }
    if (health_ok()) return BackendStatus{true, true, api_url(), "Backend started"};
    if (cancel_.wait_for(std::chrono::milliseconds(150))) return Error{kClosing};
  }
}

void BackendProcessManager::stop_managed_backend() {
  // Sent before taking the lock and whether or not a child is owned, so a foreign backend on the
  // port is asked as well.
  request_backend_session_stop(config_.port);
  auto guard = state_.lock();
  if (!guard) return;
  // Empties the slot under the lock before killing, so a second stop finds nothing and kills
  // nothing.
  auto child = std::exchange(guard->child(), std::nullopt);
  if (child) processes_.kill_and_reap(*child);
}

}  // namespace talvane::desktop
