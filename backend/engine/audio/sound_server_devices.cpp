/*
 * Makes PortAudio's ALSA layer list the sound server's devices by pointing ALSA_CONFIG_PATH at the
 * system alsa.conf plus a file of ours, and by rewriting that file through the library's
 * before-start hook at each initialisation. The presentation last written is kept so
 * sound_server_devices_changed can tell whether a refresh would list something new. The
 * constructor sets the variable, state and hook; the destructor removes the hook, the state and
 * the file.
 */
#include "backend/engine/audio/sound_server_devices.h"

#include <stdlib.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/console.h"
#include "common/env.h"
#include "backend/engine/audio/portaudio_library.h"

namespace talvane::engine {
namespace {

// Guarded by the library lock.
struct Presenting {
  bool enabled = false;
  std::filesystem::path file;
  std::optional<SoundServerPresentation> current;
};

Presenting& presenting() {
  static Presenting instance;
  return instance;
}

std::optional<SoundServerPresentation> scan() {
  auto server = read_sound_server_devices();
  if (!server) return std::nullopt;
  return present_sound_server(*server);
}

// Under the library lock, right before it starts.
void write_current_devices() {
  Presenting& p = presenting();
  p.current = scan();
  // With no server the file is still written, empty, so an earlier list does not linger in it.
  auto text = p.current ? sound_server_alsa_config(*p.current) : std::string();
  if (Status written = write_file_atomically(p.file, text, 0600); !written) {
    console_line("SOUND SERVER DEVICES ERROR: " + written.error());
    // After a failed write the kept presentation is cleared, so it never names a list the file may
    // not hold.
    p.current.reset();
  }
}

}  // namespace

SoundServerDeviceFile::SoundServerDeviceFile(std::filesystem::path file) : file_(std::move(file)) {
  // A user's own ALSA_CONFIG_PATH is left alone, and the feature stays off: no hook, and active_
  // stays false.
  if (auto configured = env_get("ALSA_CONFIG_PATH"); configured && !configured->empty()) return;
  // ALSA splits the variable at colons and spaces.
  if (file_.string().find_first_of(": ") != std::string::npos) return;
  auto top = env_get("ALSA_CONFIG_DIR").value_or("/usr/share/alsa");
  // E.g. with ALSA_CONFIG_DIR unset and file /run/user/1000/talvane-api-42-devices.conf, the
  // variable becomes "/usr/share/alsa/alsa.conf:/run/user/1000/talvane-api-42-devices.conf".
  std::string path = top + "/alsa.conf:" + file_.string();
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  active_ = true;
  {
    auto lock = PortAudioLibrary::lock();
    presenting().enabled = true;
    presenting().file = file_;
  }
  // Installed after the state is set, so its first run finds enabled and the file in place.
  PortAudioLibrary::set_before_start(write_current_devices);
}

SoundServerDeviceFile::~SoundServerDeviceFile() {
  if (!active_) return;
  // The hook goes first, so no start can write a file about to be removed.
  PortAudioLibrary::set_before_start(nullptr);
  {
    auto lock = PortAudioLibrary::lock();
    presenting() = Presenting{};
  }
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

std::filesystem::path default_sound_server_device_file() {
  auto runtime = env_get("XDG_RUNTIME_DIR");
  std::filesystem::path folder = runtime && !runtime->empty()
                                     ? std::filesystem::path(*runtime)
                                     : std::filesystem::temp_directory_path();
  // The process id keeps two running services from sharing one file.
  return folder / ("talvane-api-" + std::to_string(getpid()) + "-devices.conf");
}

const std::optional<SoundServerPresentation>& current_sound_server_presentation() {
  return presenting().current;
}

bool sound_server_devices_changed() {
  {
    auto lock = PortAudioLibrary::lock();
    // With the feature off there is nothing to compare, so the answer is always true.
    if (!presenting().enabled) return true;
  }
  auto now = scan();  // outside the lock: requests must not wait on the server
  auto lock = PortAudioLibrary::lock();
  // Compares against what was written at the last start; the defaulted operator== compares names,
  // directions and both defaults.
  return now != presenting().current;
}

}  // namespace talvane::engine
