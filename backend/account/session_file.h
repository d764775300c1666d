#pragma once
// The saved sign-in: ".talvane_session.json" in the user's home directory, holding the session's
// access and refresh tokens. It is private to its owner from the moment it exists (mode 0600)
// and always written whole, so a crash never leaves half a file or a readable copy.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace talvane::account {

inline constexpr const char* kSessionFileName = ".talvane_session.json";

class SessionFile {
 public:
  explicit SessionFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Writes the two tokens of `session` (an object with "access_token" and "refresh_token");
  // false when it is empty, a token is missing ("SAVE SESSION ERROR: missing token fields") or
  // the write fails ("WRITE SESSION ERROR:").
  bool save_session_to_disk(const nlohmann::json& session) const;
  // The parsed file; none when there is none or it cannot be read ("LOAD SESSION ERROR:").
  std::optional<nlohmann::json> load_session_from_disk() const;
  // Deletes the file when present ("CLEAR SESSION FILE ERROR:").
  void clear_session_file() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace talvane::account
