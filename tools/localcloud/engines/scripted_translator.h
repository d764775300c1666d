#pragma once
// A translator for tests: a fixed mapping from source text to translation, and a predictable
// transform for every text the mapping does not name.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

enum class TextTransform {
  Tagged,  // "[Spanish] hello there" (the default)
  Echo,    // the text unchanged
  Upper,   // ASCII letters upper-cased
  Empty,   // always "" (a model that answers nothing)
};

struct TranslationScript {
  // Keys are compared after trimming and collapsing blanks.
  std::map<std::string, std::string> mapping;
  TextTransform transform = TextTransform::Tagged;
};

// {"mapping": {"hola": "hello"}, "transform": "tagged" | "echo" | "upper" | "empty"}
Result<TranslationScript> parse_translation_script(const nlohmann::json& document);

class ScriptedTranslator final : public Translator {
 public:
  void load(TranslationScript script);
  Result<std::string> translate(const TranslationRequest& request) override;

 private:
  std::mutex mutex_;
  TranslationScript script_;
};

// Trims and collapses runs of blanks to one space.
std::string collapse_blanks(const std::string& text);

}  // namespace talvane::localcloud
