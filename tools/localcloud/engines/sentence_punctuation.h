#pragma once
// Punctuation for a recogniser that hears bare lower-case words, in the form a streaming service
// gives when asked to punctuate: words in sentence case, and the last word of a result that ends
// an utterance carrying the sentence's end. Without it the client cannot tell a finished sentence
// from a pause, and a translator reads "i would like" as something else than "I would like".
//
// The rule is deliberately plain: the first word of the utterance and the pronoun "I" (with its
// contractions) are capitalised; the last word of an utterance's end gets a question mark when
// the utterance opens with a question word or an auxiliary verb that opens questions ("where",
// "how", "is", "can", "would"...), a full stop otherwise.

#include <vector>

#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

// Sets each word's punctuated_word from its word. `words` start an utterance; `ends_utterance`
// when they are all of it.
void punctuate_utterance(std::vector<RecognisedWord>& words, bool ends_utterance);

}  // namespace talvane::localcloud
