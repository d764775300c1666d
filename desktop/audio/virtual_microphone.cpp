/*
 * Platform-neutral virtual microphone logic built on AudioPlatform. The audio report is turned
 * into lower-cased text, which is searched for cable keywords and for devices with channels.
 * Installing runs in steps: find the package (bundled first, then the development tree), copy it
 * to the temp directory, save the audio defaults to a per-process file, and run the platform
 * installer. It then restarts the audio service, puts the defaults back, and polls the report
 * until the cable appears or `device_wait` passes, restarting the service once more part way. A
 * function-local mutex allows one install per process at a time.
 */
#include "desktop/audio/virtual_microphone.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/console.h"
#include "common/program_paths.h"
#include "common/text.h"
#include "desktop/audio/audio_defaults.h"

namespace talvane::desktop {
namespace {

// The error_code overload makes unreadable or missing paths count as not a file instead of
// throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

struct FoundPackage {
  std::filesystem::path path;
};

// An empty `resource_dir` returns its error before the development folder is tried. Bundled paths
// are tried first (installers/, then resources/installers/), then the three development paths, in
// the listed order.
Result<FoundPackage> find_package(const std::string& name, const InstallerLocations& where) {
  const std::string packaged[] = {"installers/" + name, "resources/installers/" + name};
  if (where.resource_dir.empty()) return Error{where.resource_dir_error};
  for (const auto& relative : packaged) {
    auto candidate = where.resource_dir / relative;
    if (is_file(candidate)) {
      console_line("Using bundled installer path: " + candidate.string());
      return FoundPackage{candidate};
    }
  }
  if (!where.dev_folder.empty()) {
    const std::filesystem::path dev[] = {where.dev_folder / "resources" / "installers" / name,
                                         where.dev_folder / "resources" / name,
                                         where.dev_folder / "installers" / name};
    for (const auto& candidate : dev) {
      if (is_file(candidate)) {
        console_line("Using dev installer path: " + candidate.string());
        return FoundPackage{candidate};
      }
    }
  }
  // When there is no development folder, its path prints as empty.
  return Error{"Installer not found. Checked bundled paths: " + packaged[0] + ", " + packaged[1] +
               " and dev paths under " + where.dev_folder.string()};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// The two streams are lower-cased so keyword matching ignores case. The line feed between them
// keeps a keyword from matching across the join.
Result<std::string> audio_report_text(AudioPlatform& audio) {
  auto report = audio.audio_report();
  if (!report) return Error{report.error()};
  return ascii_lower(report->out) + "\n" + ascii_lower(report->err);
}

// Keywords are tried in array order, and the first hit is returned. For example, "vb cable and
// virtual cable" gives "vb cable".
std::string_view matched_virtual_cable_keyword(std::string_view report) {
  for (const char* keyword : kVirtualCableKeywords) {
    if (contains(report, keyword)) return keyword;
  }
  return {};
}

// Both directions need a listed channel count and no zero count. For example, "input channels: 1"
// plus "input channels: 0" gives false.
bool report_shows_audio_devices(std::string_view report) {
  bool inputs = contains(report, "input channels:") && !contains(report, "input channels: 0");
  return inputs && contains(report, "output channels:") && !contains(report, "output channels: 0");
}

// The line is written on every successful read, with an empty name when nothing matched.
Result<bool> macos_has_virtual_audio_device(AudioPlatform& audio) {
  auto report = audio_report_text(audio);
  if (!report) return Error{report.error()};
  auto keyword = matched_virtual_cable_keyword(*report);
  bool found = !keyword.empty();
  console_line(
      "virtual_audio_detected virtual_audio_device_name=" + std::string(keyword) +
      " virtual_audio_device_id=unknown virtual_audio_installed=" + (found ? "true" : "false"));
  return found;
}

Result<bool> check_audio_devices(AudioPlatform& audio) {
  auto report = audio_report_text(audio);
  if (!report) return Error{report.error()};
  return report_shows_audio_devices(*report);
}

// Values 0 to 3 have words; anything else, negative included, is "unknown".
std::string authorization_word(int value) {
  switch (value) {
    case 0:
      return "notDetermined";
    case 1:
      return "restricted";
    case 2:
      return "denied";
    case 3:
      return "authorized";
    default:
      return "unknown";
  }
}

std::string microphone_permission_status(AudioPlatform& audio) {
  return authorization_word(audio.microphone_authorization());
}

Status open_microphone_privacy_settings(AudioPlatform& audio) {
  auto opened = audio.open_microphone_settings();
  if (!opened) return Error{"Failed to open microphone settings: " + opened.error()};
  return ok_status();
}

std::string installer_script_command(const std::string& package_path) {
  std::string literal;
  for (char c : package_path) {
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return "do shell script \"cd / && /usr/sbin/installer -pkg \" & quoted form of \"" + literal +
         "\" & \" -target /; install_status=$?; /usr/bin/killall coreaudiod >/dev/null 2>&1 || "
         "true; /bin/sleep 1; exit $install_status\" with administrator privileges";
}

InstallerLocations default_installer_locations() {
  InstallerLocations where;
  where.resource_dir = executable_dir();
  if (where.resource_dir.empty())
    where.resource_dir_error = "Could not resolve the resource directory";
#ifdef TALVANE_DESKTOP_SOURCE_DIR
  where.dev_folder = TALVANE_DESKTOP_SOURCE_DIR;
#endif
  std::error_code error;
  where.temp_dir = std::filesystem::temp_directory_path(error);
  // Falls back to /tmp when the system temp directory cannot be found.
  if (error) where.temp_dir = "/tmp";
  where.process_id = static_cast<long>(getpid());
  return where;
}

Result<std::string> install_virtual_microphone(AudioPlatform& audio,
                                               const InstallerLocations& where,
                                               const net::CancelToken& cancel) {
  // Two at once would share the defaults file and run two privileged installers.
  static std::mutex installing;
  // With try_to_lock, a second caller returns at once instead of waiting behind the running
  // install.
  std::unique_lock lock(installing, std::try_to_lock);
  if (!lock.owns_lock()) return Error{"Talvane Virtual Cable is already being installed"};
  if (cancel.cancelled()) return Error{"Talvane is closing"};
  const std::string package_name = audio.installer_package_name();
  auto package = find_package(package_name, where);
  if (!package) return Error{package.error()};
  console_line("Launching Talvane Virtual Cable installer: " + package->path.string());

  // The copy has a fixed name in the temp directory and overwrites one left by an earlier run.
  auto copy = where.temp_dir / ("talvane-" + package_name);
  std::error_code copy_error;
  std::filesystem::copy_file(package->path, copy, std::filesystem::copy_options::overwrite_existing,
                             copy_error);
  if (copy_error) return Error{"Failed to prepare installer: " + copy_error.message()};

  // The process ID goes into the file name, e.g. process 77 gives talvane-audio-defaults-77.json.
  auto defaults_file =
      where.temp_dir / ("talvane-audio-defaults-" + std::to_string(where.process_id) + ".json");
  // A failed save does not stop the install; it only skips restoring afterwards.
  bool defaults_saved = macos_save_audio_defaults(audio, defaults_file).ok();

  auto exit_status = audio.run_installer(installer_script_command(copy.string()), copy);
  if (!exit_status) return Error{exit_status.error()};
  // A nonzero installer exit removes the saved defaults and returns before any service restart.
  if (*exit_status != 0) {
    if (defaults_saved) remove_quietly(defaults_file);
    return Error{"Failed to install Talvane Virtual Cable."};
  }

  // The restart comes before restoring, so the defaults are set on the restarted service.
  audio.restart_audio_service();
  if (defaults_saved) {
    macos_restore_audio_defaults(audio, defaults_file);
    remove_quietly(defaults_file);
  }

  const std::string ready = "Talvane Virtual Cable installed and ready";
  auto started = std::chrono::steady_clock::now();
  bool restarted = false;
  // Each pass checks for the cable, restarts the service once after `restart_after_seconds`, then
  // waits `poll_step`. With the defaults of 18 s, 3 s and 1 s, the restart comes at the first
  // check after more than 3 whole seconds, about the fifth. The pass after `device_wait` makes one
  // last check and picks between the ready text and the settings hint.
  for (;;) {
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed > where.device_wait) {
      auto found = macos_has_virtual_audio_device(audio);
      if (!found) return Error{found.error()};
      if (*found) return ready;
      return std::string(
          "Talvane Virtual Cable installed. Open your desktop's Sound settings or try Install "
          "again if "
          "it does not "
          "appear yet");
    }
    auto found = macos_has_virtual_audio_device(audio);
    if (!found) return Error{found.error()};
    if (*found) return ready;
    // Elapsed time is truncated to whole seconds. So with `restart_after_seconds` of 0, the
    // restart waits until one full second has passed.
    auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (!restarted && whole_seconds > where.restart_after_seconds) {
      audio.restart_audio_service();
      restarted = true;
    }
    // A cancellation during the pause ends the install with an error instead of finishing the
    // wait.
    if (cancel.wait_for(where.poll_step)) return Error{"Talvane is closing"};
  }
}

}  // namespace talvane::desktop
