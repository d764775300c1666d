#pragma once
// Keeps PortAudio's device list in step with the sound server's: at every start of the audio
// library the server's devices are written as ALSA PCMs (see sound_server_alsa.h) into a private
// file that ALSA reads after its own configuration.

#include <filesystem>
#include <optional>

#include "backend/engine/audio/sound_server_alsa.h"

namespace talvane::engine {

// While it exists, the audio library lists the sound server's devices. Create it once, before
// anything starts the library and while the process still runs one thread: it sets
// ALSA_CONFIG_PATH to ALSA's own configuration followed by `file`. When the user has set
// ALSA_CONFIG_PATH it does nothing, and the library lists what that configuration defines.
class SoundServerDeviceFile {
 public:
  explicit SoundServerDeviceFile(std::filesystem::path file);
  ~SoundServerDeviceFile();  // removes the file
  SoundServerDeviceFile(const SoundServerDeviceFile&) = delete;
  SoundServerDeviceFile& operator=(const SoundServerDeviceFile&) = delete;

  bool active() const { return active_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool active_ = false;
};

// A file in the user's runtime folder (else the temp folder) named for this process.
std::filesystem::path default_sound_server_device_file();

// What the library was last started with: none when no sound server answered (or no device file
// exists), and the library lists what ALSA alone sees. Read it under PortAudioLibrary::lock().
const std::optional<SoundServerPresentation>& current_sound_server_presentation();

// Whether a restart of the library would list other devices: always with no device file, else
// when the server's list differs from the one the library was started with.
bool sound_server_devices_changed();

}  // namespace talvane::engine
