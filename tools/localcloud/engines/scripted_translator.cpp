/*
 * Parses a JSON translation script and answers each request from it: an exact lookup of the
 * blank-collapsed text in the mapping first, and otherwise the chosen transform. The mutex
 * serialises load and translate, so a request sees either the old script or the new one.
 */
#include "tools/localcloud/engines/scripted_translator.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace talvane::localcloud {

// Whitespace of any kind (spaces, tabs, newlines) separates words, so " hola \t mundo\n" becomes
// "hola mundo", and all-blank text becomes "".
std::string collapse_blanks(const std::string& text) {
  std::istringstream words(text);
  std::string word, out;
  while (words >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Result<TranslationScript> parse_translation_script(const nlohmann::json& document) {
  if (!document.is_object()) return Error{"the translation script must be a JSON object"};
  TranslationScript script;
  if (auto it = document.find("mapping"); it != document.end()) {
    if (!it->is_object()) return Error{"\"mapping\" must be an object of strings"};
    for (const auto& [source, target] : it->items()) {
      if (!target.is_string()) return Error{"\"mapping\" must be an object of strings"};
      // Keys are collapsed the same way as request text, so their spacing does not matter. Two
      // keys that collapse alike keep the target iterated last.
      script.mapping[collapse_blanks(source)] = target.get<std::string>();
    }
  }
  if (auto it = document.find("transform"); it != document.end()) {
    static const std::map<std::string, TextTransform> names = {{"tagged", TextTransform::Tagged},
                                                               {"echo", TextTransform::Echo},
                                                               {"upper", TextTransform::Upper},
                                                               {"empty", TextTransform::Empty}};
    // A non-string value is reported with the same error as an unknown name; an absent "transform"
    // keeps Tagged.
    auto name = it->is_string() ? names.find(it->get<std::string>()) : names.end();
    if (name == names.end()) {
      return Error{"\"transform\" must be one of \"tagged\", \"echo\", \"upper\", \"empty\""};
    }
    script.transform = name->second;
  }
  return script;
}

void ScriptedTranslator::load(TranslationScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

Result<std::string> ScriptedTranslator::translate(const TranslationRequest& request) {
  std::lock_guard lock(mutex_);
  std::string key = collapse_blanks(request.text);
  // A mapping entry always beats the transform.
  if (auto it = script_.mapping.find(key); it != script_.mapping.end()) return it->second;
  switch (script_.transform) {
    case TextTransform::Echo:
      // Echo returns the original text with its blanks, while Tagged below uses the collapsed key:
      // target "es" and " hola  mundo " give "[es] hola mundo".
      return request.text;
    case TextTransform::Empty:
      return std::string();
    case TextTransform::Upper: {
      std::string out = request.text;
      for (char& c : out) {
        // Only ASCII bytes change, so UTF-8 letters stay as they were.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return out;
    }
    case TextTransform::Tagged:
      break;
  }
  return "[" + request.target_language + "] " + key;
}

}  // namespace talvane::localcloud
