/*
 * Fills a settings record's missing devices from a DeviceChoice, and builds each session's own
 * shared record from a copy of the defaults, so the defaults themselves are never changed.
 */
#include "backend/engine/core/device_choice.h"

#include <string>

#include "common/console.h"

namespace talvane::engine {

// Only absent devices are filled, so a second run keeps what an earlier run or the user chose.
// When there is no automatic input, the input stays unset and the step still succeeds.
Status run_construction_step(Settings& settings, DeviceChoice& devices) {
  if (!settings.input_device) {
    if (auto input = devices.automatic_input()) settings.input_device = *input;
  }
  // In any mode other than "call" the output is left empty, whatever the DeviceChoice offers.
  if (settings.app_mode == "call" && !settings.output_device) {
    auto output = devices.virtual_output();
    if (!output) return Error{"Virtual microphone output device was not found."};
    console_line("AUTO OUTPUT VIRTUAL -> " + std::to_string(*output));
    settings.output_device = *output;
  }
  return ok_status();
}

Result<std::shared_ptr<Settings>> make_session_settings(const Settings& defaults,
                                                        DeviceChoice& devices) {
  auto settings = std::make_shared<Settings>(defaults);
  // On failure the new record is dropped and only the error text is passed on.
  if (auto status = run_construction_step(*settings, devices); !status) {
    return Error{status.error()};
  }
  return settings;
}

}  // namespace talvane::engine
