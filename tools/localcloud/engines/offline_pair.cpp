/*
 * Recognises English and Spanish by language code, code with region, or name, ignoring ASCII case,
 * and words the error for any other pair.
 */
#include "tools/localcloud/engines/offline_pair.h"

#include <cctype>

namespace talvane::localcloud {
namespace {

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `code` alone or with a region ("en", "en-us", "en_gb"), or one of the names.
bool matches(std::string_view language, std::string_view code,
             std::initializer_list<std::string_view> names) {
  // "EN-us" lowers to "en-us": it is longer than "en", starts with it, and has '-' next, so it
  // matches. "enx" fails because 'x' is no separator, while "eng" matches as a name.
  std::string text = lower(language);
  if (text == code) return true;
  if (text.size() > code.size() && text.starts_with(code) &&
      (text[code.size()] == '-' || text[code.size()] == '_')) {
    return true;
  }
  for (auto name : names) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace

bool is_english(std::string_view language) {
  return matches(language, "en", {"english", "eng"});
}

bool is_spanish(std::string_view language) {
  return matches(language, "es", {"spanish", "spa", "espa\xc3\xb1ol", "castellano"});
}

std::string offline_pair_error(std::string_view source, std::string_view target) {
  // An empty source reads as "(detected)" and an empty target as "(none)".
  return "The offline engines translate English to Spanish only; this asked for " +
         std::string(source.empty() ? "(detected)" : source) + " to " +
         std::string(target.empty() ? "(none)" : target) + ".";
}

}  // namespace talvane::localcloud
