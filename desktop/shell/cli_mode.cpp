/*
 * Handles the audio-defaults switches before anything else starts: only an exact second argument
 * selects the mode, the path is the third, and further arguments are ignored.
 */
#include "desktop/shell/cli_mode.h"

#include "desktop/audio/audio_defaults.h"

namespace talvane::desktop {

std::optional<int> run_audio_device_cli_if_requested(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<AudioPlatform>()>& audio, std::ostream& err) {
  // Example: {"app", "--talvane-save-default-audio"} prints "Missing save path" and returns 1
  // without calling `audio`.
  if (args.size() < 2) return std::nullopt;
  const std::string& mode = args[1];
  bool save = mode == "--talvane-save-default-audio";
  bool restore = mode == "--talvane-restore-default-audio";
  if (!save && !restore) return std::nullopt;
  if (args.size() < 3) {
    err << (save ? "Missing save path" : "Missing restore path") << "\n";
    return 1;
  }
  auto platform = audio();
  auto done = save ? macos_save_audio_defaults(*platform, args[2])
                   : macos_restore_audio_defaults(*platform, args[2]);
  if (!done) {
    err << done.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace talvane::desktop
