#pragma once
// The commands the page may call through the command channel: one name each, arguments as a
// JSON object, a JSON result or one plain sentence as the error.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "desktop/audio/audio_platform.h"
#include "desktop/audio/virtual_microphone.h"
#include "desktop/backend/backend_process.h"
#include "desktop/platform/url_opener.h"
#include "desktop/recorder/voice_recorder.h"
#include "desktop/shell/service_addresses.h"
#include "desktop/shell/shell_window.h"
#include "desktop/updater/updater.h"

namespace talvane::desktop {

struct CommandReply {
  bool ok = false;
  nlohmann::ordered_json value;  // the result when ok
  std::string error;             // the sentence otherwise

  static CommandReply success(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
  static CommandReply failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// What the commands work on; the shell fills it in once.
struct ShellServices {
  BackendProcessManager* backend = nullptr;
  AudioPlatform* audio = nullptr;
  UrlOpener* opener = nullptr;
  ShellWindow* window = nullptr;  // none until the window exists
  VoiceRecordingState* recorder = nullptr;
  Updater* updater = nullptr;
  InstallerLocations installer;
  ServiceAddresses addresses;
  // Asked for by the process commands; they run after the reply is sent.
  std::function<void()> restart_app;
  std::function<void()> exit_app;
  // Sends the page the event "talvane:<name>" with `detail`; from any thread.
  std::function<void(const std::string& name, const nlohmann::ordered_json& detail)> send_event;
  // Cancelled at the exit, with the backend's and the updater's own (cancel_background_commands).
  net::CancelToken exiting;
};

// Only http and https addresses are handed to the opener.
Status open_external_url(UrlOpener& opener, const std::string& url);

// Runs the named command to its end. An unknown name and bad arguments are refused before any
// command runs; a command that throws is answered with the exception's text.
CommandReply dispatch_command(ShellServices& services, std::string_view name,
                              const nlohmann::json& args);

// The commands that may take seconds, to be run off the window's thread: the update check and
// download (the network), the backend's start (its health wait), the virtual microphone's
// installation (the installer and the device wait) and the end of a voice recording (the
// recording thread's finish). They may run at the same time as each other and as any other
// command; each guards itself where a second one at once would do harm.
bool runs_in_background(std::string_view name);
// Makes the background commands under way end soon, and later ones fail at once: for the exit.
void cancel_background_commands(ShellServices& services);

}  // namespace talvane::desktop
