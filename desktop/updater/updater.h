#pragma once
// The shell's self-update: asks the hosted update endpoint whether a newer version exists,
// downloads the package it names, checks its minisign signature against the key the shell was
// built with, and only then installs it into the user's application folder (user_install.h).
// A package that fails any check changes nothing on disk. A check and an install may run on
// other threads than the one that made the updater; one install runs at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backend/net/cancel_token.h"
#include "backend/net/http_client.h"
#include "common/result.h"
#include "desktop/updater/update_description.h"

namespace talvane::desktop {

struct UpdaterSettings {
  std::string endpoint;    // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // Base64 of the minisign public-key file; empty: updates are off
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  std::optional<std::filesystem::path> install_root;
  // The running program; its folder is kept when an install clears out old versions.
  std::filesystem::path running_program;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

// How a package download goes: "started" once the server answers (with the package's size when
// it says it), "progress" as bytes arrive (at most about a hundred times a download), "finished"
// when the whole package is in, before it is checked and installed.
struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::uint64_t chunk_bytes = 0;  // progress: bytes since the previous event
  std::uint64_t downloaded = 0;   // bytes so far
  std::optional<std::uint64_t> total;
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// The processor architecture as update endpoints name it ("x86_64", "aarch64").
std::string running_architecture();

class Updater {
 public:
  explicit Updater(UpdaterSettings settings, net::HttpClient client = net::HttpClient());

  // The newer version on offer, or none. Remembered for download_and_install().
  Result<std::optional<UpdateDescription>> check();
  // Downloads, verifies and installs the update the last check found, telling `events` how the
  // download goes (on the calling thread). Refused while another install runs.
  Status download_and_install(const DownloadEvents& events = {});
  // Ends a check or download under way, and refuses every later one: for the shell's exit.
  void cancel();

 private:
  Status download_and_install_locked(const DownloadEvents& events);

  UpdaterSettings settings_;
  net::HttpClient client_;
  net::CancelToken cancel_;
  std::mutex mutex_;
  std::optional<UpdateDescription> pending_;
  std::mutex install_mutex_;
};

}  // namespace talvane::desktop
