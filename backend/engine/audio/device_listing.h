#pragma once
// The device list the service shows, without keeping the audio library up for it. Until
// something in this process starts the library (a session, a level probe), the list is read by a
// start of the library elsewhere (a child process, see device_list_process.h) and kept; once the
// library is up here its own list is read, so the ids shown are those its streams open.

#include <functional>
#include <mutex>
#include <optional>

#include "backend/engine/audio/audio_devices.h"
#include "common/result.h"

namespace talvane::engine {

class DeviceListing {
 public:
  // The library's own list as a start of it would read it now, before any sound server view.
  using Lister = std::function<Result<DeviceSnapshot>()>;
  explicit DeviceListing(Lister list_elsewhere);

  // The list. `fresh` reads the devices anew when they may have changed (see
  // refresh_portaudio_devices); a fresh read made elsewhere prints "PORTAUDIO DEVICES REFRESHED",
  // or "PORTAUDIO DEVICE REFRESH ERROR:" with the error and gives the list kept before.
  Result<DeviceSnapshot> read(bool fresh);

 private:
  Lister list_elsewhere_;
  std::mutex mutex_;  // one read at a time; guards kept_
  std::optional<DeviceSnapshot> kept_;
};

}  // namespace talvane::engine
