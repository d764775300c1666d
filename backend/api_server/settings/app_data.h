#pragma once
// The app data directory and the one-time move of a settings file left by older versions.

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace talvane::api {

inline constexpr const char* kSignedOutSettingsFile = ".talvane_language_settings.json";

// TALVANE_APP_DATA_DIR when set and not empty; else the per-OS place ("Talvane" under
// XDG_CONFIG_HOME or ~/.config here). Created with its parents; an error when it cannot be.
Result<std::filesystem::path> get_app_data_dir();

// Copies ".talvane_language_settings.json" into the app data directory from the first of `places`
// that has one (keeping its timestamps), unless the directory already has it. A failing place
// prints "STATE FILE MIGRATION WARN:" and the next one is tried.
void migrate_legacy_state_file(const std::filesystem::path& app_data_dir,
                               const std::vector<std::filesystem::path>& places);

}  // namespace talvane::api
