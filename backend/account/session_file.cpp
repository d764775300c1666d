#include "backend/account/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "backend/common/bounded_json.h"
#include "backend/common/console.h"

namespace talvane::account {
namespace {

// The file holds two tokens; anything much larger is not ours.
constexpr std::uintmax_t kMaxSessionFileBytes = 64 * 1024;

std::string token_of(const nlohmann::json& session, const char* name) {
  auto it = session.find(name);
  return it != session.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Writes `bytes` to a temporary file beside `path`, created 0600, synced, then renamed over it.
bool write_private_file(const std::filesystem::path& path, const std::string& bytes,
                        std::string& error) {
  std::string temp = path.string() + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = system_error("cannot create the session file");
    return false;
  }
  // A file left over with other bits keeps them through O_TRUNC; set them before any byte lands.
  ::fchmod(fd, 0600);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = system_error("cannot write the session file");
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = system_error("cannot write the session file");
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = system_error("cannot replace the session file");
    ::unlink(temp.c_str());
    return false;
  }
  // Applied again after every write; a failure here changes nothing that matters.
  ::chmod(path.c_str(), 0600);
  return true;
}

}  // namespace

bool SessionFile::save_session_to_disk(const nlohmann::json& session) const {
  if (!session.is_object() || session.empty()) return false;
  auto access = token_of(session, "access_token");
  auto refresh = token_of(session, "refresh_token");
  if (access.empty() || refresh.empty()) {
    console_line("SAVE SESSION ERROR: missing token fields");
    return false;
  }
  // Non-ASCII characters are written as they are.
  nlohmann::json file = {{"access_token", access}, {"refresh_token", refresh}};
  std::string error;
  if (!write_private_file(path_, file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                          error)) {
    console_line("WRITE SESSION ERROR: " + error);
    return false;
  }
  return true;
}

std::optional<nlohmann::json> SessionFile::load_session_from_disk() const {
  std::error_code code;
  if (!std::filesystem::exists(path_, code)) return std::nullopt;
  auto size = std::filesystem::file_size(path_, code);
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
  if (!parsed.is_object()) {
    console_line("LOAD SESSION ERROR: the session file is not a JSON object");
    return std::nullopt;
  }
  return parsed;
}

void SessionFile::clear_session_file() const {
  std::error_code code;
  std::filesystem::remove(path_, code);
  if (code) console_line("CLEAR SESSION FILE ERROR: " + code.message());
}

}  // namespace talvane::account
