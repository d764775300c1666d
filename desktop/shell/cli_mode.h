#pragma once
// The command-line mode: save or restore the default audio devices and exit, before any window
// or backend exists.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/audio/audio_platform.h"

namespace talvane::desktop {

// The exit status when the first argument asked for the command-line mode, nothing otherwise.
// `audio` is only called in that mode, so nothing is created for a normal start.
std::optional<int> run_audio_device_cli_if_requested(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<AudioPlatform>()>& audio, std::ostream& err);

}  // namespace talvane::desktop
