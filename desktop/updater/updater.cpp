/*
 * Runs the update flow: check fetches and stores the newest offered update in pending_.
 * download_and_install then downloads that package with a size cap and progress events, verifies
 * its minisign signature, unpacks it and installs it as a user version. mutex_ guards pending_,
 * and install_mutex_ allows only one install at a time. Both network calls share the cancel_ token
 * that cancel() triggers.
 */
#include "desktop/updater/updater.h"

#include <algorithm>

#include "desktop/updater/minisign_verify.h"
#include "desktop/updater/package_archive.h"
#include "desktop/updater/user_install.h"
#include "desktop/updater/version_order.h"

namespace talvane::desktop {
namespace {

constexpr std::uint64_t kSmallestProgressStep = 64 * 1024;

std::optional<std::uint64_t> content_length(const net::HttpResponse& head) {
  auto text = head.header("Content-Length");
  // Only plain digits are accepted, so values such as "-1" or "12a" count as unknown.
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*text);
}

// Turns the body's pieces into download events: a progress event for every hundredth of the
// package (every 64 KiB at least), so a large package does not flood the page.
class DownloadReport {
 public:
  explicit DownloadReport(const DownloadEvents& events) : events_(events) {}

  void started(std::optional<std::uint64_t> total) {
    total_ = total;
    // For example, 50,000,000 bytes gives a step of 500,000. An unknown total, or anything below
    // 6,553,600 bytes, uses 64 KiB.
    step_ = std::max(kSmallestProgressStep, total.value_or(0) / 100);
    send(DownloadEvent::Kind::started, 0);
  }
  void received(std::uint64_t bytes) {
    downloaded_ += bytes;
    // A progress event carries every byte received since the last event, which may be more than
    // one step.
    if (downloaded_ - reported_ >= step_) progress();
  }
  void finished() {
    // The final bytes below one step are reported before the finished event.
    if (downloaded_ > reported_) progress();
    send(DownloadEvent::Kind::finished, 0);
  }

 private:
  void progress() {
    send(DownloadEvent::Kind::progress, downloaded_ - reported_);
    reported_ = downloaded_;
  }
  void send(DownloadEvent::Kind kind, std::uint64_t chunk) {
    if (events_) events_({kind, chunk, downloaded_, total_});
  }

  // events_ is a reference, so the report must not outlive the callbacks it was given.
  const DownloadEvents& events_;
  std::optional<std::uint64_t> total_;
  std::uint64_t step_ = kSmallestProgressStep;
  std::uint64_t downloaded_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace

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
  // The check refuses to run without a key, since no update could be verified without one.
  if (settings_.public_key.empty()) return Error{"Updates are not set up in this build"};
  net::HttpRequest request;
  request.url = update_endpoint(settings_.endpoint, settings_.target, settings_.arch,
                                settings_.current_version);
  request.headers = {{"Accept", "application/json"}};
  auto response = client_.send(request, cancel_);
  if (!response) return Error{"Could not reach the update server: " + response.error()};
  std::optional<UpdateDescription> found;
  // 204 means no update is offered. pending_ is then cleared below, like an offer that is not
  // newer.
  if (response->status == 200) {
    auto update = parse_update_description(response->body, settings_.target, settings_.arch);
    if (!update) return Error{update.error()};
    if (version_newer(update->version, settings_.current_version)) found = std::move(*update);
  } else if (response->status != 204) {
    return Error{"The update server answered with status " + std::to_string(response->status)};
  }
  std::lock_guard lock(mutex_);
  // Each successful check replaces the pending update, including with nothing.
  pending_ = found;
  return found;
}

void Updater::cancel() {
  cancel_.cancel();
}

Status Updater::download_and_install(const DownloadEvents& events) {
  // A second install would race the first one's swap of `current`.
  std::unique_lock lock(install_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Error{"An update is already being installed"};
  return download_and_install_locked(events);
}

Status Updater::download_and_install_locked(const DownloadEvents& events) {
  std::optional<UpdateDescription> update;
  {
    std::lock_guard lock(mutex_);
    // pending_ is copied under the lock, so a concurrent check cannot change the update while it
    // is installed.
    update = pending_;
  }
  if (!update) return Error{"No update has been found to install"};
  auto key = parse_updater_public_key(settings_.public_key);
  if (!key) return Error{key.error()};
  if (!settings_.install_root) return Error{"There is no folder to install the update into"};

  std::string package;
  DownloadReport report(events);
  net::HttpRequest request;
  request.url = update->url;
  request.timeout = std::chrono::minutes(30);
  request.read_timeout = std::chrono::seconds(60);
  request.follow_redirects = true;  // no credentials are sent; the signature is what counts
  bool too_large = false;
  request.on_headers = [&](const net::HttpResponse& head) {
    // Non-200 answers are passed through without starting progress, and their status is reported
    // after send.
    if (head.status != 200) return true;
    auto total = content_length(head);
    if (total && *total > settings_.max_package_bytes) {
      too_large = true;
      // false asks the client to stop the transfer, and too_large records that size was the
      // reason.
      return false;
    }
    report.started(total);
    return true;
  };
  request.on_body = [&](const net::HttpResponse& head, std::string_view chunk) {
    // Bodies of every status count against the cap, but only a 200 body counts as download
    // progress.
    if (package.size() + chunk.size() > settings_.max_package_bytes) {
      too_large = true;
      return false;
    }
    package.append(chunk);
    if (head.status == 200) report.received(chunk.size());
    return true;
  };
  auto response = client_.send(request, cancel_);
  // This check comes before the response check, so a transfer stopped for size reports its size
  // rather than a general download error.
  if (too_large) return Error{"The update package is too large"};
  if (!response) return Error{"Could not download the update: " + response.error()};
  if (response->status != 200) {
    return Error{"Could not download the update: the server answered with status " +
                 std::to_string(response->status)};
  }
  // finished is sent only after a full 200 download. A failed download never sends it.
  report.finished();

  // Nothing is unpacked, let alone written, before the signature holds.
  if (auto verified = verify_minisign(*key, package, update->signature); !verified) return verified;
  // The same limit also caps the unpacked size of the package.
  auto entries = read_package_archive(package, settings_.max_package_bytes);
  if (!entries) return Error{entries.error()};
  return install_user_version(*settings_.install_root, update->version, *entries,
                              settings_.running_program);
}

}  // namespace talvane::desktop
