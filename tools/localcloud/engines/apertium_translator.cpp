#include "tools/localcloud/engines/apertium_translator.h"

#include <fstream>
#include <sstream>

#include "tools/localcloud/engines/offline_pair.h"

namespace talvane::localcloud {
namespace {

constexpr std::string_view kReserved = "\\^$/@<>[]{}*#";

// The whole text is written before its translation is read, so it must fit in the pipes between
// the stages (64 KiB each), or both sides would wait on each other for ever.
constexpr std::size_t kMaxTextBytes = 16 * 1024;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// The mode file's stages in null-flush mode. "$1" is the generator's option (no marks on
// unknown words) and "$2" the tagger's (none).
Result<std::vector<std::vector<std::string>>> null_flush_stages(const std::string& mode_file) {
  std::ifstream file(mode_file);
  if (!file) {
    return Error{"apertium's eng-spa pair is not installed (no " + mode_file +
                 "); install apertium and apertium-eng-spa"};
  }
  std::stringstream text;
  text << file.rdbuf();
  auto stages = split_pipeline(text.str());
  if (stages.empty()) return Error{mode_file + " names no program"};
  for (auto& stage : stages) {
    std::vector<std::string> argv{stage.front(), "-z"};
    for (std::size_t i = 1; i < stage.size(); ++i) {
      if (stage[i] == "$1") {
        argv.push_back("-n");
      } else if (stage[i] != "$2") {
        argv.push_back(stage[i]);
      }
    }
    stage = std::move(argv);
  }
  return stages;
}

}  // namespace

std::string escape_for_apertium(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') {
      out += ' ';
    } else {
      if (kReserved.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

std::string unescape_from_apertium(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  std::size_t first = 0, last = out.size();
  while (first < last && is_blank(out[first])) ++first;
  while (last > first && is_blank(out[last - 1])) --last;
  return out.substr(first, last - first);
}

ApertiumTranslator::ApertiumTranslator(ApertiumOptions options) : options_(std::move(options)) {}

Status ApertiumTranslator::start() {
  std::lock_guard lock(mutex_);
  return start_locked();
}

Status ApertiumTranslator::start_locked() {
  auto stages = null_flush_stages(options_.mode_file);
  if (!stages) return Error{stages.error()};
  return pipeline_.start(*stages);
}

Result<std::string> ApertiumTranslator::translate(const TranslationRequest& request) {
  if ((!request.source_language.empty() && !is_english(request.source_language)) ||
      !is_spanish(request.target_language)) {
    return Error{offline_pair_error(request.source_language, request.target_language)};
  }
  if (request.text.size() > kMaxTextBytes) {
    return Error{"the offline translator takes at most " + std::to_string(kMaxTextBytes) +
                 " bytes of text at a time"};
  }
  std::string line = escape_for_apertium(request.text);
  if (unescape_from_apertium(line).empty()) return std::string();

  std::lock_guard lock(mutex_);
  if (!pipeline_.running()) {
    if (auto started = start_locked(); !started) return Error{started.error()};
  }
  // The trailing line break lets the last stage see the end of the text before the flush.
  line += "\n";
  line += '\0';
  Result<std::string> answer = Error{"apertium stopped"};
  if (pipeline_.write_all(line)) answer = pipeline_.read_until('\0', options_.answer_timeout);
  if (!answer) {
    pipeline_.stop();  // out of step or dead: the next request starts it afresh
    return Error{"apertium did not translate: " + answer.error()};
  }
  return unescape_from_apertium(*answer);
}

}  // namespace talvane::localcloud
