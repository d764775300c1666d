#pragma once
// The current user's translation settings: held in memory, one file per signed-in user in the
// app data directory.

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/api_server/settings/translation_settings.h"

namespace talvane::api {

// The account backend's current user id; none when nobody is signed in. May throw: a failure
// counts as signed out.
using CurrentUserId = std::function<std::optional<std::string>()>;

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path app_data_dir, CurrentUserId current_user_id);

  // ".talvane_language_settings_{safe_user_id}.json" for a signed-in user with an id, else
  // ".talvane_language_settings.json".
  std::filesystem::path get_current_settings_file() const;

  // Reads a record (the current user's file when no path is given); a missing file gives the
  // defaults, a broken one prints "LOAD SETTINGS STATE WARN:" and gives the defaults.
  TranslationSettings load_settings_state(
      const std::optional<std::filesystem::path>& path = std::nullopt) const;

  // Writes the current record to the current user's file; a failure prints
  // "SAVE SETTINGS STATE WARN:" and the record keeps its values.
  void save_settings_state();

  // Makes the current record that of the current user (reloading when the user's file is not
  // the one it came from) and returns a copy of it.
  TranslationSettings ensure_current_user_settings_loaded();

  // Start-up: removes the temporary files of writes that were cut short (the process was killed
  // between writing and renaming). Returns how many went.
  int remove_leftover_temp_files() const;

  // Start-up: the signed-out file becomes the current record; the next
  // ensure_current_user_settings_loaded() still reloads.
  void load_signed_out_settings();

  // PATCH /api/settings: applies the members present and not null, normalises, saves, and
  // returns the new record.
  TranslationSettings apply_patch(const nlohmann::json& body);

  TranslationSettings current() const;

 private:
  std::filesystem::path settings_file_for(const std::optional<std::string>& user_id) const;
  void ensure_loaded_locked();
  void save_locked();

  std::filesystem::path app_data_dir_;
  CurrentUserId current_user_id_;
  // Requests run on parallel threads; the lock keeps the record and its source path whole.
  mutable std::mutex mutex_;
  TranslationSettings current_;
  std::optional<std::filesystem::path> loaded_from_;
};

}  // namespace talvane::api
