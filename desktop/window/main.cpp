// talvane-ui: the desktop shell. With a save/restore switch it only does that and exits; otherwise
// it opens the window and runs until quit.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "common/env.h"
#include "desktop/audio/pulse_audio_platform.h"
#include "desktop/backend/backend_process.h"
#include "desktop/platform/process_control.h"
#include "desktop/platform/url_opener.h"
#include "desktop/recorder/portaudio_input.h"
#include "desktop/recorder/voice_recorder.h"
#include "desktop/shell/app_identity.h"
#include "desktop/shell/cli_mode.h"
#include "desktop/updater/updater.h"
#include "desktop/updater/user_install.h"
#include "desktop/window/window_app.h"

using namespace talvane::desktop;

namespace {

// A newer version the user installed through an update takes over from this one.
void hand_over_to_user_install(char** argv) {
  // The hand-over is skipped when there is no user install root or the own path cannot be
  // resolved. The resolved path lets find_newer_user_install refuse to start this same program
  // again.
  auto root = user_install_root();
  std::error_code error;
  auto self = std::filesystem::canonical("/proc/self/exe", error);
  if (!root || error) return;
  if (auto newer = find_newer_user_install(*root, kAppVersion, self)) {
    // execv returns only on failure; then the message is printed and this process carries on as
    // the version it is.
    execv(newer->c_str(), argv);
    std::cerr << "Could not start the updated Talvane at " << newer->string() << "\n";
  }
}

UpdaterSettings updater_settings() {
  auto config = updater_config(talvane::env_or("TALVANE_UPDATE_BASE_URL", ""));
  UpdaterSettings settings;
  settings.endpoint = config.endpoint;
  settings.public_key = config.public_key;
#ifdef TALVANE_TEST_UPDATER_PUBKEY
  // The update test's build of the shell trusts the local cloud's test key instead.
  settings.public_key = TALVANE_TEST_UPDATER_PUBKEY;
#endif
  settings.current_version = kAppVersion;
  settings.arch = running_architecture();
  settings.install_root = user_install_root();
  std::error_code error;
  // On error canonical gives an empty path, and then an install keeps no running version's folder.
  settings.running_program = std::filesystem::canonical("/proc/self/exe", error);
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto cli = run_audio_device_cli_if_requested(
      args, [] { return std::make_unique<PulseAudioPlatform>(); }, std::cerr);
  if (cli) return *cli;
  // The hand-over comes after the command-line mode, so that mode runs in this version. It comes
  // before any service starts, so an exec replaces the process before a backend or window exists.
  hand_over_to_user_install(argv);

  LinuxProcessControl processes;
  BackendProcessManager backend(processes, default_backend_launch_config());
  PulseAudioPlatform audio;
  XdgUrlOpener opener;
  VoiceRecordingState recorder(make_portaudio_input_host);
  Updater updater(updater_settings());
  ShellServices services;
  services.backend = &backend;
  services.audio = &audio;
  services.opener = &opener;
  services.recorder = &recorder;
  services.updater = &updater;
  services.installer = default_installer_locations();
  services.addresses = service_addresses_from_env(talvane::env_get);

  WindowSetup setup;
  setup.services = &services;
  setup.web_dir = talvane::env_or("TALVANE_UI_WEB_DIR", "");

  bool restart = false;
  int status = run_window_app(argc, argv, setup, restart);
  // A restart re-executes /proc/self/exe with the same arguments, so the new process passes
  // through hand_over_to_user_install again and starts a newly installed version that is newer.
  if (restart) {
    execv("/proc/self/exe", argv);
    std::cerr << "Restart failed\n";
    return 1;
  }
  return status;
}
