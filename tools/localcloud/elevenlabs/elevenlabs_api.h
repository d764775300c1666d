#pragma once
// Speech synthesis in the manner of ElevenLabs: "POST /v1/text-to-speech/{voice}" answers the
// whole utterance, ".../stream" streams it in paced chunks, both as raw 16-bit PCM at the rate
// of the "output_format" query (pcm_24000 and the like); "DELETE /v1/voices/{voice}" deletes a
// voice. Every call needs the "xi-api-key" header.

#include <string>

#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/credentials/voice_book.h"
#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/engines/speech_engines.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

class ElevenLabsService {
 public:
  ElevenLabsService(Synthesiser& synthesiser, const CredentialRegistry& credentials,
                    VoiceBook& voices, const StreamPacing& pacing);

  ServiceReply handle(const HttpCall& call);

 private:
  ServiceReply synthesise(const HttpCall& call, const std::string& voice_id, bool stream);
  ServiceReply delete_voice(const std::string& voice_id);

  Synthesiser& synthesiser_;
  const CredentialRegistry& credentials_;
  VoiceBook& voices_;
  const StreamPacing& pacing_;
};

}  // namespace talvane::localcloud
