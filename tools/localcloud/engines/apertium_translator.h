#pragma once
// English to Spanish with apertium's eng-spa pair. The pair's pipeline (read from its mode file)
// runs once, for as long as the translator lives, in null-flush mode: each text goes in as one
// line ended by a NUL, and its translation comes back ended by a NUL. Requests take turns; a
// pipeline that dies or stops answering is started again for the next request.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/localcloud/engines/process_pipeline.h"
#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

struct ApertiumOptions {
  // The pair's mode file, which names every stage and its data.
  std::string mode_file = "/usr/share/apertium/modes/eng-spa.mode";
  std::chrono::milliseconds answer_timeout{10000};
};

class ApertiumTranslator final : public Translator {
 public:
  explicit ApertiumTranslator(ApertiumOptions options = {});

  // Starts the pipeline now rather than on the first request; an error says what is missing.
  Status start();
  Result<std::string> translate(const TranslationRequest& request) override;

 private:
  Status start_locked();

  ApertiumOptions options_;
  std::mutex mutex_;
  ProcessPipeline pipeline_;
};

// Plain text as one line of apertium's stream format: its reserved characters behind a
// backslash, line breaks and NULs (which would end the request early) as blanks.
std::string escape_for_apertium(std::string_view text);
// A translation as plain text: escapes undone, blanks at either end trimmed.
std::string unescape_from_apertium(std::string_view text);

}  // namespace talvane::localcloud
