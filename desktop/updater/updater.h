#pragma once
// The shell's self-update: asks the hosted update endpoint whether a newer version exists,
// downloads the package it names, checks its minisign signature against the key the shell was
// built with, and only then installs it into the user's application folder (user_install.h).
// A package that fails any check changes nothing on disk.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

// The processor architecture as update endpoints name it ("x86_64", "aarch64").
std::string running_architecture();

class Updater {
 public:
  explicit Updater(UpdaterSettings settings, net::HttpClient client = net::HttpClient());

  // The newer version on offer, or none. Remembered for download_and_install().
  Result<std::optional<UpdateDescription>> check();
  // Downloads, verifies and installs the update the last check found.
  Status download_and_install();

 private:
  UpdaterSettings settings_;
  net::HttpClient client_;
  std::mutex mutex_;
  std::optional<UpdateDescription> pending_;
};

}  // namespace talvane::desktop
