#include "backend/engine/audio/device_list_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/engine/audio/portaudio_library.h"

extern char** environ;

namespace talvane::engine {
namespace {

using nlohmann::json;

json optional_index(const std::optional<int>& index) {
  return index ? json(*index) : json(nullptr);
}

std::optional<int> read_index(const json& value, std::size_t count) {
  if (value.is_null()) return std::nullopt;
  int index = value.get<int>();
  if (index < 0 || static_cast<std::size_t>(index) >= count) {
    throw std::out_of_range("default device " + std::to_string(index) + " is not in the list");
  }
  return index;
}

bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::string system_error(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// Reads `fd` to its end or until `deadline`; false on the deadline.
bool read_until_end(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;  // the deadline is checked above
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child's exit status as waitpid reports it.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Closes both ends of a pipe and the spawn settings on every way out.
struct SpawnResources {
  int read_end = -1;
  int write_end = -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnResources() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::string device_snapshot_json(const DeviceSnapshot& snapshot) {
  json devices = json::array();
  for (const AudioDevice& device : snapshot.devices) {
    devices.push_back({{"name", device.name},
                       {"inputs", device.max_input_channels},
                       {"outputs", device.max_output_channels},
                       {"rate", device.default_sample_rate}});
  }
  // Names come from drivers and need not be valid UTF-8: replaced rather than refused.
  return json{{"devices", devices},
              {"defaultInput", optional_index(snapshot.default_input)},
              {"defaultOutput", optional_index(snapshot.default_output)}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<DeviceSnapshot> parse_device_snapshot(std::string_view text) {
  try {
    json document = json::parse(text);
    DeviceSnapshot snapshot;
    for (const json& entry : document.at("devices")) {
      snapshot.devices.push_back({entry.at("name").get<std::string>(),
                                  entry.at("inputs").get<int>(), entry.at("outputs").get<int>(),
                                  entry.at("rate").get<double>()});
    }
    snapshot.default_input = read_index(document.at("defaultInput"), snapshot.devices.size());
    snapshot.default_output = read_index(document.at("defaultOutput"), snapshot.devices.size());
    return snapshot;
  } catch (const std::exception& error) {
    return Error{std::string("The device list is unreadable: ") + error.what()};
  }
}

int print_portaudio_devices() {
  // Only the list goes to standard output: whatever the sound system prints goes to errors.
  int out = ::dup(STDOUT_FILENO);
  if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("talvane-api: standard output");
    return 1;
  }
  // Up until the process ends, as in the service: terminating would unload the sound system's
  // plugins, and ALSA's pulse plugin leaves allocations behind when unloaded.
  PortAudioLibrary::stay_up_once_started();
  auto snapshot = read_portaudio_devices();
  if (!snapshot) {
    std::fprintf(stderr, "%s\n", snapshot.error().c_str());
    return 1;
  }
  return write_all(out, device_snapshot_json(*snapshot) + "\n") ? 0 : 1;
}

Result<DeviceSnapshot> list_devices_in_child(const std::filesystem::path& program,
                                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SpawnResources spawn;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) return Error{system_error("Device list pipe", errno)};
  spawn.read_end = ends[0];
  spawn.write_end = ends[1];
  posix_spawn_file_actions_adddup2(&spawn.actions, spawn.write_end, STDOUT_FILENO);
  // Nothing of the service (its listening socket, its connections) is held by the child.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
  // The service blocks its shutdown signals in every thread; the child takes them as usual.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK);

  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>(kListAudioDevicesFlag), nullptr};
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, path.c_str(), &spawn.actions, &spawn.attributes, argv, environ);
  if (spawned != 0) return Error{system_error("Could not start " + path, spawned)};
  ::close(std::exchange(spawn.write_end, -1));

  std::string out;
  if (!read_until_end(spawn.read_end, deadline, out)) {
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return Error{"The device list took longer than " + std::to_string(limit.count()) + " ms"};
  }
  int status = wait_for(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error{"The device list process failed (wait status " + std::to_string(status) + ")"};
  }
  return parse_device_snapshot(out);
}

}  // namespace talvane::engine
