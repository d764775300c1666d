/*
 * Turns an EngineChoice into engines inside LocalCloudOptions. For each of the three slots, a
 * local engine name builds that engine, starts it and stores it. The default name ("scripted" or
 * "tone") leaves the slot empty, so LocalCloud falls back to its own scripted engines. Any other
 * name is an error.
 */
#include "tools/localcloud/local_engines.h"

#include "tools/localcloud/engines/apertium_translator.h"
#include "tools/localcloud/engines/espeak_synthesiser.h"
#include "tools/localcloud/engines/pocketsphinx_recogniser.h"

namespace talvane::localcloud {

// The slots are checked in the order recogniser, translator, synthesiser, and the first failure
// returns at once. So `options` can already hold the earlier engines when an error comes back.
Status install_engines(const EngineChoice& choice, LocalCloudOptions& options) {
  if (choice.recogniser == "pocketsphinx") {
    auto engine = std::make_shared<PocketsphinxRecogniser>();
    // The engine is stored only after its start succeeds, so a slot never holds an engine that
    // failed to start.
    if (auto started = engine->start(); !started) return Error{"pocketsphinx: " + started.error()};
    options.recogniser = std::move(engine);
  } else if (choice.recogniser != "scripted") {
    return Error{"unknown recogniser " + choice.recogniser + " (scripted or pocketsphinx)"};
  }
  if (choice.translator == "apertium") {
    auto engine = std::make_shared<ApertiumTranslator>();
    if (auto started = engine->start(); !started) return Error{"apertium: " + started.error()};
    options.translator = std::move(engine);
  } else if (choice.translator != "scripted") {
    return Error{"unknown translator " + choice.translator + " (scripted or apertium)"};
  }
  if (choice.synthesiser == "espeak") {
    auto engine = std::make_shared<EspeakSynthesiser>();
    if (auto started = engine->start(); !started) return Error{"espeak-ng: " + started.error()};
    options.synthesiser = std::move(engine);
  } else if (choice.synthesiser != "tone") {
    return Error{"unknown synthesiser " + choice.synthesiser + " (tone or espeak)"};
  }
  return ok_status();
}

}  // namespace talvane::localcloud
