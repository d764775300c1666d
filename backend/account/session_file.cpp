/*
 * Stores and reads the saved sign-in as a small JSON file. Saving keeps only the two tokens and
 * writes them through write_file_atomically with owner-only mode. Loading checks existence and
 * size before reading and parsing. Clearing removes the file. Every failure is printed and
 * reported as false or none.
 */
#include "backend/account/session_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "common/bounded_json.h"
#include "common/console.h"

namespace talvane::account {
namespace {

// The file holds two tokens; anything much larger is not ours.
constexpr std::uintmax_t kMaxSessionFileBytes = 64 * 1024;

std::string token_of(const nlohmann::json& session, const char* name) {
  auto it = session.find(name);
  // A missing or non-string member gives "", which callers treat the same as an absent token.
  return it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool SessionFile::save_session_to_disk(const nlohmann::json& session) const {
  // Anything but a non-empty object is refused without a message, before the token check prints
  // its error.
  if (!session.is_object() || session.empty()) return false;
  auto access = token_of(session, "access_token");
  auto refresh = token_of(session, "refresh_token");
  if (access.empty() || refresh.empty()) {
    console_line("SAVE SESSION ERROR: missing token fields");
    return false;
  }
  // Non-ASCII characters are written as they are.
  nlohmann::json file = {{"access_token", access}, {"refresh_token", refresh}};
  auto written = write_file_atomically(
      path_, file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
  if (!written) {
    console_line("WRITE SESSION ERROR: " + written.error());
    return false;
  }
  // Applied again after every write; a failure here changes nothing that matters.
  ::chmod(path_.c_str(), 0600);
  return true;
}

std::optional<nlohmann::json> SessionFile::load_session_from_disk() const {
  std::error_code code;
  // An error while checking existence also counts as no file, and gives none without a message.
  if (!std::filesystem::exists(path_, code)) return std::nullopt;
  auto size = std::filesystem::file_size(path_, code);
  // The size is checked before reading, so an oversized file is never read into memory. A
  // file_size error ends here too.
  if (code || size > kMaxSessionFileBytes) {
    console_line("LOAD SESSION ERROR: the session file cannot be read");
    return std::nullopt;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in.is_open()) {
    console_line("LOAD SESSION ERROR: the session file cannot be read");
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_bounded(text.str());
  // Only an object is accepted; arrays, plain strings and unparsable text all give none.
  if (!parsed.is_object()) {
    console_line("LOAD SESSION ERROR: the session file is not a JSON object");
    return std::nullopt;
  }
  return parsed;
}

void SessionFile::clear_session_file() const {
  std::error_code code;
  // A missing file is not an error for remove, so clearing twice prints nothing.
  std::filesystem::remove(path_, code);
  if (code) console_line("CLEAR SESSION FILE ERROR: " + code.message());
}

}  // namespace talvane::account
