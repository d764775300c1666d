// Feeds the transcriber's message handling a session of arbitrary messages: raw bytes, and
// recognition results built from arbitrary words, times and flags. Checks what every snapshot
// handed on must be: the final words then the interim ones, every word with text and an end no
// earlier than its start.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "common/bounded_json.h"
#include "backend/engine/core/transcript_state.h"

namespace {

using namespace talvane::engine;

// The pool mixes cases, punctuation-only, empty and blank entries and non-Latin text, so the
// cleaning and key rules all get exercised.
constexpr const char* kWords[] = {"we", "go",  "to", "the", "park",  "Park.", "да",  "Да,",
                                  "—",  "...", "",   " ",   "ΑΘΗΝΑ", "how",   "are", "you?"};

// Aborting makes the fuzzer keep the input as a crash, and the message names the broken invariant.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Covers each branch of the time reader: null, numeric text, NaN, negative and ordinary numbers,
// with the last case given two of the six choices.
nlohmann::json time_value(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return nullptr;
    case 1:
      return "1.5";
    case 2:
      return std::nan("");
    case 3:
      return -input.ConsumeFloatingPointInRange(0.0, 10.0);
    default:
      return input.ConsumeFloatingPointInRange(0.0, 60.0);
  }
}

// Type is sometimes "Metadata" to reach the rejection path. "end" is sometimes left out to reach
// its fallback, and punctuated_word sometimes differs from word.
std::string built_message(FuzzedDataProvider& input) {
  nlohmann::json words = nlohmann::json::array();
  const int count = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    nlohmann::json word = nlohmann::json::object();
    const char* text = kWords[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)];
    if (input.ConsumeBool()) word["word"] = text;
    if (input.ConsumeBool()) word["punctuated_word"] = input.ConsumeBool() ? text : "x";
    word["start"] = time_value(input);
    if (input.ConsumeBool()) word["end"] = time_value(input);
    words.push_back(std::move(word));
  }
  nlohmann::json message = {
      {"type", input.ConsumeBool() ? "Results" : "Metadata"},
      {"is_final", input.ConsumeBool()},
      {"channel", {{"alternatives", {{{"transcript", "t"}, {"words", std::move(words)}}}}}}};
  // The replace handler substitutes invalid UTF-8 instead of throwing during dump.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// One TranscriptState lasts for the whole input, so earlier messages shape how later ones are
// handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TranscriptState state;
  while (input.remaining_bytes() > 0) {
    const std::string message =
        input.ConsumeBool() ? built_message(input) : input.ConsumeRandomLengthString(2048);
    const nlohmann::json parsed = talvane::parse_json_bounded(message);
    // Text that was not accepted as JSON is skipped, not treated as a failure.
    if (parsed.is_discarded()) continue;
    const std::optional<RecognitionResult> result = read_recognition_result(parsed);
    if (!result) continue;
    const std::optional<TranscriptSnapshot> snapshot = state.apply(*result);
    if (!snapshot) continue;
    bool interim_seen = false;
    for (const WordToken& word : *snapshot) {
      if (word.word.empty()) fail("a word without text");
      // Written with negation so that a NaN time also counts as broken.
      if (!(word.end >= word.start)) fail("a word that ends before it starts");
      if (!word.is_final) interim_seen = true;
      // Once an interim word has appeared, any final word after it breaks the required order.
      if (word.is_final && interim_seen) fail("a final word after an interim one");
    }
    // Ties each snapshot to the state's own lists, so no word can be added or lost between them.
    if (snapshot->size() != state.final_words().size() + state.interim_words().size()) {
      fail("a snapshot that is not the final and interim words");
    }
  }
  return 0;
}
