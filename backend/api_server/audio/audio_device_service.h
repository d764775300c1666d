#pragma once
// The audio devices as the service sees them through the audio library: the device payload
// (cached for the length of a request), the onboarding status and the microphone level probe.
// The app state snapshot and the session start read the payload through here too.

#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/api_server/http/api_types.h"
#include "backend/api_server/audio/audio_device_payload.h"

namespace talvane::api {

class AudioDeviceService {
 public:
  // `audio_available`: whether the audio library could be loaded at start (calls wait while it is
  // still loading); without it every payload is the empty one and the level probe fails.
  explicit AudioDeviceService(std::shared_future<bool> audio_available,
                              std::string platform = current_platform_name());

  // The device payload (`get_audio_devices_payload`). Within one request the first result is
  // reused unless `force_refresh`, which also rebuilds the library's device list first. Never
  // fails: any error prints "AUDIO DEVICES ERROR:" and gives the empty payload.
  nlohmann::json payload(RequestContext& request, bool force_refresh);
  // The same outside any request (nothing cached).
  nlohmann::json payload(bool force_refresh);

  // GET /api/audio/input-level: records from the selected input for `seconds` (already clamped)
  // and answers with its level, or 404/500 with the reason.
  ApiResponse probe_input_level(double seconds) const;

  const std::string& platform() const { return platform_; }

 private:
  std::shared_future<bool> audio_available_;
  std::string platform_;
};

}  // namespace talvane::api
