#pragma once
// Speech synthesis in the manner of Cartesia: "POST /tts/bytes" streams raw audio (pcm_f32le or
// pcm_s16le) in paced chunks, and "DELETE /voices/{id}" deletes a voice. Every call needs the
// key ("Authorization: Bearer" or "X-API-Key") and a known "Cartesia-Version".

#include <set>
#include <string>

#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/credentials/voice_book.h"
#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/engines/speech_engines.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

// The API versions this service answers to.
const std::set<std::string>& cartesia_versions();

class CartesiaService {
 public:
  CartesiaService(Synthesiser& synthesiser, const CredentialRegistry& credentials,
                  VoiceBook& voices, const StreamPacing& pacing);

  ServiceReply handle(const HttpCall& call);

 private:
  ServiceReply synthesise(const HttpCall& call);
  ServiceReply delete_voice(const std::string& voice_id);

  Synthesiser& synthesiser_;
  const CredentialRegistry& credentials_;
  VoiceBook& voices_;
  const StreamPacing& pacing_;
};

}  // namespace talvane::localcloud
