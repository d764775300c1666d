#pragma once
// The device choices the engine settings need at construction, behind an interface so that the
// settings logic tests without audio hardware. The audio library implements it for real.

#include <memory>
#include <optional>

#include "common/result.h"
#include "backend/engine/core/settings.h"

namespace talvane::engine {

class DeviceChoice {
 public:
  virtual ~DeviceChoice() = default;
  // The system default input when it is a real (non-virtual) input device, else the first real
  // input device in device order, else none.
  virtual std::optional<int> automatic_input() = 0;
  // The first output-capable device whose name marks it as the virtual microphone, else none.
  virtual std::optional<int> virtual_output() = 0;
};

// The construction step: fills an absent input device with the automatic choice and, in "call"
// mode, an absent output device with the virtual microphone; fails with "Virtual microphone
// output device was not found." when there is none. Running it again never replaces a chosen
// input.
Status run_construction_step(Settings& settings, DeviceChoice& devices);

// A session's own record: a copy of the environment defaults after the construction step, to be
// shared by every engine component of the session.
Result<std::shared_ptr<Settings>> make_session_settings(const Settings& defaults,
                                                        DeviceChoice& devices);

}  // namespace talvane::engine
