#pragma once
// The default input through PortAudio (on Linux its ALSA "default" device, which a desktop's
// sound server routes to its default source).

#include "desktop/recorder/audio_input.h"

namespace talvane::desktop {

// A host that opens PortAudio for the life of one recording.
std::unique_ptr<AudioInputHost> make_portaudio_input_host();

}  // namespace talvane::desktop
