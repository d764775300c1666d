/*
 * Deletes old version folders from the user's versions folder. Candidates are collected in a first
 * pass and deleted in a second, so the folder is not changed while it is being read. A folder is
 * deleted only if it has a version-shaped name, version_newer(installed, name) holds, it is a real
 * folder and not a link, and it is equivalent to none of `keep` or the `current` link.
 */
#include "desktop/updater/old_versions.h"

#include <cctype>
#include <iostream>

#include "desktop/updater/version_order.h"

namespace talvane::desktop {
namespace fs = std::filesystem;
namespace {

// A name the updater gives a version folder: a digit first, then digits, letters and ".-+_".
bool version_name(const std::string& name) {
  if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' &&
        c != '_')
      return false;
  }
  return true;
}

bool is_any_of(const fs::path& folder, const std::vector<fs::path>& keep) {
  for (const auto& kept : keep) {
    std::error_code error;
    // equivalent follows links, so `current` matches the versions folder it points at. A kept path
    // that does not exist sets `error` and never matches.
    if (fs::equivalent(folder, kept, error)) return true;
  }
  return false;
}

}  // namespace

void remove_old_versions(const fs::path& versions, const std::string& installed,
                         const std::vector<fs::path>& keep) {
  std::vector<fs::path> kept = keep;
  kept.push_back(versions.parent_path() / "current");

  std::vector<fs::path> old;
  std::error_code error;
  // The first read error ends the scan, and only folders found before it are removed.
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    // Dot-named staging folders and names such as "notes" fail here because they do not start with
    // a digit.
    if (!version_name(name) || !version_newer(installed, name)) continue;
    std::error_code status_error;
    // symlink_status does not follow links, so a link to a folder reports as a link and is
    // skipped. A status error also skips the entry.
    if (fs::symlink_status(entry, status_error).type() != fs::file_type::directory) continue;
    if (!is_any_of(entry, kept)) old.push_back(entry);
  }
  for (const auto& folder : old) {
    // remove_all takes away links inside the folder, never what they point at.
    std::error_code remove_error;
    fs::remove_all(folder, remove_error);
    if (remove_error) {
      std::cerr << "Could not remove the old version " << folder.string() << ": "
                << remove_error.message() << "\n";
    }
  }
}

}  // namespace talvane::desktop
