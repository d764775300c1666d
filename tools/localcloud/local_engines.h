#pragma once
// Which engines stand behind the providers: the scripted ones that tests steer (the default), or
// the local ones that really recognise, translate and speak (English to Spanish).

#include <string>

#include "common/result.h"
#include "tools/localcloud/local_cloud.h"

namespace talvane::localcloud {

struct EngineChoice {
  std::string recogniser = "scripted";  // or "pocketsphinx"
  std::string translator = "scripted";  // or "apertium"
  std::string synthesiser = "tone";     // or "espeak"

  static EngineChoice all_local() { return {"pocketsphinx", "apertium", "espeak"}; }
};

// Loads each chosen local engine into `options` now, so a missing package shows at start; the
// error names the engine and what is missing.
Status install_engines(const EngineChoice& choice, LocalCloudOptions& options);

}  // namespace talvane::localcloud
