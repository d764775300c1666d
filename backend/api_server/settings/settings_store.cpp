/*
 * Keeps one translation settings record in memory and persists it to a per-user JSON file in the
 * app data directory. The user-id callback picks the file on every call, and ensure_loaded_locked
 * reloads the record only when that file differs from the one it last loaded. The methods that
 * read or change current_ take mutex_ and then call the *_locked helpers while holding it. Reading
 * falls back to the defaults for missing, broken or over-deep files, and writes go through
 * write_file_atomically, whose leftover temporary files remove_leftover_temp_files clears at
 * start-up.
 */
#include "backend/api_server/settings/settings_store.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/api_server/settings/app_data.h"
#include "common/atomic_file.h"
#include "common/bounded_json.h"
#include "common/console.h"

namespace talvane::api {
namespace {

// Takes a text member from a stored or patched object: strings as they are, other values by
// their text form; absent and null members leave the field alone.
void take_text(const nlohmann::json& object, const char* name, std::string& field) {
  // Non-string values become their text form, so a stored true reads back as "True" and 5 as "5".
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return;
  field = json_text_form(*it);
}

// write_file_atomically writes "<file>.tmp-<pid>-<random>" first and renames it over the file.
constexpr std::string_view kTempMarker = ".tmp-";

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path app_data_dir, CurrentUserId current_user_id)
    : app_data_dir_(std::move(app_data_dir)), current_user_id_(std::move(current_user_id)) {}

std::filesystem::path SettingsStore::settings_file_for(
    const std::optional<std::string>& user_id) const {
  // An empty id counts as signed out, like no id at all.
  if (!user_id || user_id->empty()) return app_data_dir_ / kSignedOutSettingsFile;
  // The id passes through safe_user_id, so "user/b.x" gives
  // ".talvane_language_settings_user_b_x.json" and cannot name another directory.
  return app_data_dir_ / (".talvane_language_settings_" + safe_user_id(*user_id) + ".json");
}

std::filesystem::path SettingsStore::get_current_settings_file() const {
  std::optional<std::string> user_id;
  // A missing callback leaves user_id empty, and one that throws is treated the same, so a failing
  // account backend falls back to the signed-out file instead of failing the request.
  try {
    if (current_user_id_) user_id = current_user_id_();
  } catch (...) {
    user_id.reset();
  }
  return settings_file_for(user_id);
}

TranslationSettings SettingsStore::load_settings_state(
    const std::optional<std::filesystem::path>& path) const {
  auto file = path ? *path : get_current_settings_file();
  std::error_code missing;
  // An error while checking also reads as missing and gives the defaults.
  if (!std::filesystem::exists(file, missing)) return TranslationSettings{};
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // Checked before parsing: a file nested thousands deep must not be walked level by level.
    if (!json_depth_within(text.str())) {
      throw std::runtime_error(file.string() + " nests deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels");
    }
    auto stored = nlohmann::json::parse(text.str());
    if (!stored.is_object()) {
      throw std::runtime_error(file.string() + " does not hold a JSON object");
    }
    TranslationSettings settings;
    // Members absent from the file keep the struct's defaults; normalisation then repairs unknown
    // languages and resets voiceMode and the device ids.
    take_text(stored, "fromLanguage", settings.fromLanguage);
    take_text(stored, "toLanguage", settings.toLanguage);
    take_text(stored, "latencyMode", settings.latencyMode);
    take_text(stored, "voiceMode", settings.voiceMode);
    take_text(stored, "voice", settings.voice);
    return normalize_translation_settings(settings);
  } catch (const std::exception& error) {
    console_line(std::string("LOAD SETTINGS STATE WARN: ") + error.what());
    return TranslationSettings{};
  }
}

int SettingsStore::remove_leftover_temp_files() const {
  int removed = 0;
  std::error_code error;
  // Iteration stops at the first directory error, and the count covers what was removed up to
  // then.
  for (std::filesystem::directory_iterator it(app_data_dir_, error), end; !error && it != end;
       it.increment(error)) {
    auto name = it->path().filename().string();
    // Only the store's own files are touched; other names with the marker, such as
    // "unrelated.tmp-1-2", stay.
    if (!name.starts_with(".talvane_language_settings")) continue;
    auto marker = name.find(kTempMarker);
    if (marker == std::string::npos) continue;
    // A writer that still runs (another instance starting up) keeps its file.
    auto pid_text = name.substr(marker + kTempMarker.size());
    // atoi reads the digits up to the "-" before the random part, so "2147483000-1234" gives
    // 2147483000; text that is not a number gives 0 and the file counts as abandoned.
    pid_t writer = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    // Signal 0 sends nothing and only reports whether the process exists; EPERM means it exists
    // under another user. This process's own pid is not treated as a live writer.
    if (writer > 0 && writer != ::getpid() && (::kill(writer, 0) == 0 || errno == EPERM)) continue;
    std::error_code ignored;
    if (std::filesystem::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

void SettingsStore::save_locked() {
  // The caller holds mutex_; the target file is resolved again here from the user at save time.
  auto written = write_file_atomically(get_current_settings_file(), settings_file_text(current_));
  if (!written) console_line("SAVE SETTINGS STATE WARN: " + written.error());
}

void SettingsStore::save_settings_state() {
  std::lock_guard lock(mutex_);
  save_locked();
}

void SettingsStore::ensure_loaded_locked() {
  auto file = get_current_settings_file();
  // Same file as last loaded: the in-memory record stands, including changes whose save failed,
  // and is only renormalised.
  if (loaded_from_ && *loaded_from_ == file) {
    normalize_translation_settings(current_);
    return;
  }
  // A different file, or none loaded yet: the record is replaced by the file's contents or the
  // defaults, and the path is remembered.
  current_ = load_settings_state(file);
  loaded_from_ = file;
}

TranslationSettings SettingsStore::ensure_current_user_settings_loaded() {
  std::lock_guard lock(mutex_);
  ensure_loaded_locked();
  return current_;
}

void SettingsStore::load_signed_out_settings() {
  std::lock_guard lock(mutex_);
  // loaded_from_ is not set, so at start-up, with nothing loaded yet, the next
  // ensure_loaded_locked reads the file again.
  current_ = load_settings_state(settings_file_for(std::nullopt));
}

TranslationSettings SettingsStore::apply_patch(const nlohmann::json& body) {
  std::lock_guard lock(mutex_);
  ensure_loaded_locked();
  current_.inputDeviceId.reset();
  current_.outputDeviceId.reset();
  // A body that is not an object changes nothing but is still normalised and saved. voiceMode is
  // not read from the body; normalisation sets it to "personal" either way.
  if (body.is_object()) {
    take_text(body, "fromLanguage", current_.fromLanguage);
    take_text(body, "toLanguage", current_.toLanguage);
    take_text(body, "latencyMode", current_.latencyMode);
    take_text(body, "voice", current_.voice);
  }
  normalize_translation_settings(current_);
  save_locked();
  return current_;
}

// A copy taken under the lock, with no reload for the current user.
TranslationSettings SettingsStore::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace talvane::api
