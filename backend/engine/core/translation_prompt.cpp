/*
 * Builds the text sent to the language model for one segment and trims the context that goes into
 * it. recent_text joins the tail of a history and passes it to last_chars, which normalises white
 * space and keeps only the last code points through utf8_last. translation_prompt puts that
 * context, the previous translation and the new chunk under fixed headings after the instructions,
 * and takes the language names from the settings.
 */
#include "backend/engine/core/translation_prompt.h"

#include "common/text.h"
#include "backend/engine/core/transcript_words.h"
#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {

// Normalising first means the limit counts characters of the single-spaced text, so runs of blanks
// never use it up, and utf8_last cuts only between code points.
std::string last_chars(std::string_view text, std::size_t limit) {
  return std::string(utf8_last(normalize_text(text), limit));
}

std::string recent_text(std::span<const std::string> history, std::size_t count,
                        std::size_t limit) {
  std::string joined;
  // Starts at the entry `count` from the end, or at the first when there are fewer: with five
  // entries and count 4, from is 1.
  const std::size_t from = history.size() > count ? history.size() - count : 0;
  for (std::size_t i = from; i < history.size(); ++i) {
    // A space goes only between entries; doubled spaces inside an entry are collapsed afterwards
    // by last_chars.
    if (i > from) joined += ' ';
    joined += history[i];
  }
  return last_chars(joined, limit);
}

std::string translation_prompt(const Settings& settings, std::string_view source_chunk,
                               std::string_view source_context,
                               std::string_view previous_translation) {
  // The label wins over the code. The source has no further fallback, so an empty label and an
  // empty code leave its name empty; the target falls back to English only when both its label and
  // code are empty.
  const std::string& source_name =
      !settings.source_lang_label.empty() ? settings.source_lang_label : settings.source_lang;
  const std::string& target_name = !settings.target_lang_label.empty() ? settings.target_lang_label
                                   : !settings.target_lang.empty()     ? settings.target_lang
                                                                       : std::string("English");
  // Trimmed after choosing, so a label of " Russian " reads "Russian" in the prompt.
  const std::string source_language = trim(source_name);
  const std::string target_language = trim(target_name);
  // In automatic mode the source name is not used; the model is told to detect the language from
  // the chunk.
  const std::string first_line =
      is_automatic_language(settings.source_lang)
          ? "The source language may vary. Detect it from NEW_CHUNK and translate it into " +
                target_language + "."
          : "You are a live simultaneous interpreter from " + source_language + " into " +
                target_language + ".";
  // The chunk goes in as given, untrimmed, and an empty context or previous translation is shown
  // as "(none)" so that each heading always has a body.
  const std::string lines[] = {
      first_line,
      "The speaker is giving ONE continuous stream of thought, split into chunks by the app.",
      "Translate ONLY NEW_CHUNK as the next continuation of the same stream.",
      "Use SOURCE_CONTEXT and PREVIOUS_TRANSLATION only to keep references, grammar, and "
      "sentence flow natural.",
      "Do not repeat anything already translated.",
      "Do not summarize. Do not explain. Return only the translation.",
      "Return the translation in " + target_language +
          ". Do not use English unless the target language is English.",
      "If NEW_CHUNK is incomplete, produce a natural partial translation that can continue "
      "smoothly.",
      "",
      "SOURCE_CONTEXT:",
      source_context.empty() ? std::string("(none)") : std::string(source_context),
      "",
      "PREVIOUS_TRANSLATION:",
      previous_translation.empty() ? std::string("(none)") : std::string(previous_translation),
      "",
      "NEW_CHUNK:",
      std::string(source_chunk),
  };
  std::string prompt;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (i > 0) prompt += '\n';
    prompt += lines[i];
  }
  // Only the ends of the whole prompt are trimmed, so the chunk keeps its leading blanks while its
  // trailing ones go, as the test with "  new words " shows.
  return trim(prompt);
}

}  // namespace talvane::engine
