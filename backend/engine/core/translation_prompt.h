#pragma once
// The language-model prompt for one segment: the new chunk with the words spoken before it and
// the last translations, so that a sentence split across segments reads as one stream of thought
// and nothing is translated twice.

#include <span>
#include <string>
#include <string_view>

#include "backend/engine/core/settings.h"

namespace talvane::engine {

// Context kept in the prompt, in characters (code points).
inline constexpr std::size_t kSourceContextChars = 900;
inline constexpr std::size_t kPreviousTranslationChars = 700;

// The last `count` entries joined with spaces and normalised, then only its last `limit`
// characters (the cut may fall inside a word).
std::string recent_text(std::span<const std::string> history, std::size_t count, std::size_t limit);

// Only the last `limit` characters of the normalised text.
std::string last_chars(std::string_view text, std::size_t limit);

// The whole prompt; an empty context or previous translation reads "(none)".
std::string translation_prompt(const Settings& settings, std::string_view source_chunk,
                               std::string_view source_context,
                               std::string_view previous_translation);

}  // namespace talvane::engine
