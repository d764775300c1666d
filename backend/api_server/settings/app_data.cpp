/*
 * Finds and creates the app data directory and copies a signed-out settings file left elsewhere
 * into it. get_app_data_dir prefers TALVANE_APP_DATA_DIR, falls back to the per-OS place, and
 * reports failure as an Error rather than throwing. migrate_legacy_state_file copies from the
 * first place holding a regular file, skips the migration when the destination already exists, and
 * logs a throwing place and moves on.
 */
#include "backend/api_server/settings/app_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/console.h"
#include "common/env.h"

namespace talvane::api {
namespace {

// An APPDATA or XDG_CONFIG_HOME that is set but empty counts as unset, falling back to the home
// directory or ~/.config.
std::filesystem::path platform_app_data_dir() {
#if defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / "Talvane";
#elif defined(_WIN32)
  auto appdata = env_get("APPDATA");
  return (appdata && !appdata->empty() ? std::filesystem::path(*appdata) : home_dir()) / "Talvane";
#else
  auto config = env_get("XDG_CONFIG_HOME");
  return (config && !config->empty() ? std::filesystem::path(*config) : home_dir() / ".config") /
         "Talvane";
#endif
}

// Copies the file and then its access and modification times.
void copy_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) {
    throw std::filesystem::filesystem_error("cannot read", from,
                                            std::error_code(errno, std::generic_category()));
  }
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // utimensat takes access time first, then modification time; flags 0 follows symlinks at `to`.
  // copy_file overwrites any existing file first.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
    throw std::filesystem::filesystem_error("cannot keep timestamps", to,
                                            std::error_code(errno, std::generic_category()));
  }
}

}  // namespace

Result<std::filesystem::path> get_app_data_dir() {
  auto configured = env_get("TALVANE_APP_DATA_DIR");
  std::filesystem::path dir = configured && !configured->empty()
                                  ? std::filesystem::path(*configured)
                                  : platform_app_data_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // The is_directory check catches an existing path that is not a directory when no error code was
  // set, and reports "not a directory".
  if (error || !std::filesystem::is_directory(dir)) {
    return Error{"cannot create the app data directory " + dir.string() + ": " +
                 (error ? error.message() : std::string("not a directory"))};
  }
  return dir;
}

void migrate_legacy_state_file(const std::filesystem::path& app_data_dir,
                               const std::vector<std::filesystem::path>& places) {
  auto destination = app_data_dir / kSignedOutSettingsFile;
  std::error_code error;
  // The error_code form does not throw; a failed existence check returns false, so migration goes
  // ahead.
  if (std::filesystem::exists(destination, error)) return;
  for (const auto& place : places) {
    try {
      auto source = place / kSignedOutSettingsFile;
      if (!std::filesystem::is_regular_file(source)) continue;
      // Skips a place whose file is the destination itself. When the destination is absent,
      // equivalent sets an error and returns false, so the copy proceeds.
      if (std::filesystem::equivalent(source, destination, error)) continue;
      copy_keeping_times(source, destination);
      return;
    } catch (const std::exception& failure) {
      console_line("STATE FILE MIGRATION WARN: " + place.string() + " " + failure.what());
    }
  }
}

}  // namespace talvane::api
