#include "desktop/updater/updater.h"

#include "desktop/updater/minisign_verify.h"
#include "desktop/updater/package_archive.h"
#include "desktop/updater/user_install.h"

namespace talvane::desktop {

std::string running_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

Updater::Updater(UpdaterSettings settings, net::HttpClient client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

Result<std::optional<UpdateDescription>> Updater::check() {
  if (settings_.public_key.empty()) return Error{"Updates are not set up in this build"};
  net::HttpRequest request;
  request.url = update_endpoint(settings_.endpoint, settings_.target, settings_.arch,
                                settings_.current_version);
  request.headers = {{"Accept", "application/json"}};
  auto response = client_.send(request);
  if (!response) return Error{"Could not reach the update server: " + response.error()};
  std::optional<UpdateDescription> found;
  if (response->status == 200) {
    auto update = parse_update_description(response->body, settings_.target, settings_.arch);
    if (!update) return Error{update.error()};
    if (version_newer(update->version, settings_.current_version)) found = std::move(*update);
  } else if (response->status != 204) {
    return Error{"The update server answered with status " + std::to_string(response->status)};
  }
  std::lock_guard lock(mutex_);
  pending_ = found;
  return found;
}

Status Updater::download_and_install() {
  std::optional<UpdateDescription> update;
  {
    std::lock_guard lock(mutex_);
    update = pending_;
  }
  if (!update) return Error{"No update has been found to install"};
  auto key = parse_updater_public_key(settings_.public_key);
  if (!key) return Error{key.error()};
  if (!settings_.install_root) return Error{"There is no folder to install the update into"};

  std::string package;
  net::HttpRequest request;
  request.url = update->url;
  request.timeout = std::chrono::minutes(30);
  request.read_timeout = std::chrono::seconds(60);
  request.follow_redirects = true;  // no credentials are sent; the signature is what counts
  bool too_large = false;
  request.on_body = [&](const net::HttpResponse&, std::string_view chunk) {
    if (package.size() + chunk.size() > settings_.max_package_bytes) {
      too_large = true;
      return false;
    }
    package.append(chunk);
    return true;
  };
  auto response = client_.send(request);
  if (too_large) return Error{"The update package is too large"};
  if (!response) return Error{"Could not download the update: " + response.error()};
  if (response->status != 200) {
    return Error{"Could not download the update: the server answered with status " +
                 std::to_string(response->status)};
  }

  // Nothing is unpacked, let alone written, before the signature holds.
  if (auto verified = verify_minisign(*key, package, update->signature); !verified) return verified;
  auto entries = read_package_archive(package, settings_.max_package_bytes);
  if (!entries) return Error{entries.error()};
  return install_user_version(*settings_.install_root, update->version, *entries);
}

}  // namespace talvane::desktop
