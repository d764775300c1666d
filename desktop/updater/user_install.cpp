/*
 * Installs an unpacked update package into the per-user application folder and, at start, finds an
 * installed version newer than the running one. An install checks the version name and the two
 * required executables, then writes the entries into a new staging folder under versions/ and
 * renames it to versions/<version>. Next it renames a new `current` link over the old one, and
 * then prunes older versions. find_newer_user_install reads back the VERSION file the install
 * writes.
 */
#include "desktop/updater/user_install.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "desktop/updater/old_versions.h"

namespace talvane::desktop {
namespace fs = std::filesystem;
namespace {

// A version names one folder: digits, letters, ".", "-", "+", "_" only.
bool safe_version(const std::string& version) {
  // Allowing no "/" and refusing "." and ".." keeps the version a single name under versions/, so
  // "../0.4.0" cannot place files outside it.
  if (version.empty() || version == "." || version == "..") return false;
  for (char c : version) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != '_')
      return false;
  }
  return true;
}

bool has_entry(const std::vector<ArchiveEntry>& entries, const std::string& path, bool executable) {
  for (const auto& e : entries) {
    if (e.path == path && !e.directory && (!executable || e.executable)) return true;
  }
  return false;
}

// Only the first line is returned, so the "0.3.0\n" that an install writes compares as "0.3.0". A
// missing file gives "", which version_newer never counts as newer.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

// Only absolute values count: a relative XDG_DATA_HOME falls through to HOME, and a relative or
// unset HOME gives no root.
std::optional<fs::path> user_install_root() {
  if (const char* data = getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return fs::path(data) / "talvane";
  if (const char* home = getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".local" / "share" / "talvane";
  return std::nullopt;
}

Status install_user_version(const fs::path& root, const std::string& version,
                            const std::vector<ArchiveEntry>& entries,
                            const fs::path& running_program) {
  if (!safe_version(version)) return Error{"The update's version is not a valid version"};
  if (!has_entry(entries, "talvane-ui", true) || !has_entry(entries, "bin/talvane-api", true)) {
    return Error{"The update package does not hold a Talvane application"};
  }
  std::error_code error;
  const fs::path versions = root / "versions";
  fs::create_directories(versions, error);
  if (error) return Error{"Could not create the application folder: " + error.message()};

  // Staging inside versions/ keeps the later rename within one folder. When writing fails, the
  // staging folder is removed and versions/ is left as it was.
  std::string pattern = (versions / ".staging-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return Error{"Could not create the application folder"};
  const fs::path staging = pattern;
  auto written = write_entries(entries, staging);
  if (written) {
    std::ofstream(staging / "VERSION") << version << "\n";
  }
  const fs::path target = versions / version;
  if (written) {
    // A leftover of an earlier attempt at this version is never the running one: the running
    // version is older than every update.
    fs::remove_all(target, error);
    fs::rename(staging, target, error);
    if (error) written = Error{"Could not install the update: " + error.message()};
  }
  if (!written) {
    fs::remove_all(staging, error);
    return written;
  }

  std::error_code none;
  // The old target is resolved before the switch so that pruning can keep it. With no `current`
  // link the error goes into `none` and previous stays empty.
  const fs::path previous = fs::canonical(root / "current", none);
  const fs::path next_link = root / ".current-next";
  fs::remove(next_link, error);
  // The link is relative, and renaming it over `current` swaps the old link for the new one in one
  // step. Any .current-next left over from an earlier failure is removed first.
  fs::create_directory_symlink(fs::path("versions") / version, next_link, error);
  if (!error) fs::rename(next_link, root / "current", error);
  if (error) {
    fs::remove(next_link, error);
    return Error{"Could not switch to the new version: " + error.message()};
  }
  std::vector<fs::path> keep;
  if (!previous.empty()) keep.push_back(previous);
  if (!running_program.empty()) keep.push_back(running_program.parent_path());
  remove_old_versions(versions, version, keep);
  return ok_status();
}

std::optional<fs::path> find_newer_user_install(const fs::path& root,
                                                const std::string& running_version,
                                                const fs::path& running_program) {
  const fs::path folder = root / "current";
  const fs::path program = folder / "talvane-ui";
  if (access(program.c_str(), X_OK) != 0) return std::nullopt;
  if (!version_newer(read_text(folder / "VERSION"), running_version)) return std::nullopt;
  std::error_code error;
  if (fs::equivalent(program, running_program, error)) return std::nullopt;
  return program;
}

}  // namespace talvane::desktop
