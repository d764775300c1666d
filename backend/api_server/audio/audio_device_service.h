#pragma once
// The audio devices as the service sees them through the audio library: the device payload
// (cached for the length of a request), the onboarding status and the microphone level probe.
// The app state snapshot and the session start read the payload through here too.

#include <string>

#include <nlohmann/json.hpp>

#include "backend/api_server/http/api_types.h"
#include "backend/api_server/audio/audio_device_payload.h"
#include "backend/engine/audio/device_listing.h"

namespace talvane::api {

class AudioDeviceService {
 public:
  explicit AudioDeviceService(engine::DeviceListing& devices,
                              std::string platform = current_platform_name());

  // The device payload (`get_audio_devices_payload`). Within one request the first result is
  // reused unless `force_refresh`, which also reads the devices anew first. Never fails: any
  // error (the audio library missing too) prints "AUDIO DEVICES ERROR:" and gives the empty
  // payload.
  nlohmann::json payload(RequestContext& request, bool force_refresh);
  // The same outside any request (nothing cached).
  nlohmann::json payload(bool force_refresh);

  // GET /api/audio/input-level: records from the selected input for `seconds` (already clamped)
  // and answers with its level, or 404/500 with the reason. Starts the audio library here.
  ApiResponse probe_input_level(double seconds) const;

  const std::string& platform() const { return platform_; }

 private:
  engine::DeviceListing& devices_;
  std::string platform_;
};

}  // namespace talvane::api
