#include "backend/engine/audio/device_listing.h"

#include "backend/engine/audio/portaudio_library.h"
#include "backend/engine/audio/sound_server_devices.h"
#include "common/console.h"

namespace talvane::engine {
namespace {

bool library_up() {
  auto lock = PortAudioLibrary::lock();
  return PortAudioLibrary::initialized();
}

Result<DeviceSnapshot> read_here(bool fresh) {
  // A failed refresh has printed its error; the old list is used.
  if (fresh) (void)refresh_portaudio_devices();
  return read_portaudio_devices();
}

}  // namespace

DeviceListing::DeviceListing(Lister list_elsewhere) : list_elsewhere_(std::move(list_elsewhere)) {}

Result<DeviceSnapshot> DeviceListing::read(bool fresh) {
  std::lock_guard guard(mutex_);
  if (library_up()) return read_here(fresh);
  if (kept_ && !(fresh && sound_server_devices_changed())) return *kept_;

  Result<DeviceSnapshot> listed = Error{""};
  {
    // Held while the child runs, so no start here rewrites the devices it is shown meanwhile.
    auto lock = PortAudioLibrary::lock();
    if (PortAudioLibrary::initialized()) {
      lock.unlock();
      return read_here(fresh);
    }
    PortAudioLibrary::before_start_elsewhere();
    listed = list_elsewhere_();
    const auto& presentation = current_sound_server_presentation();
    if (listed && presentation) listed = sound_server_view(std::move(*listed), *presentation);
  }
  if (!listed) {
    if (!fresh) return listed;
    console_line("PORTAUDIO DEVICE REFRESH ERROR: " + listed.error());
    if (kept_) return *kept_;
    return listed;
  }
  if (fresh) console_line("PORTAUDIO DEVICES REFRESHED");
  kept_ = *listed;
  return listed;
}

}  // namespace talvane::engine
