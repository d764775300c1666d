// talvane-ui: the desktop shell. With a save/restore switch it only does that and exits; otherwise
// it opens the window and runs until quit.

#include <unistd.h>

#include <iostream>
#include <memory>

#include "common/env.h"
#include "desktop/audio/pulse_audio_platform.h"
#include "desktop/backend/backend_process.h"
#include "desktop/platform/process_control.h"
#include "desktop/platform/url_opener.h"
#include "desktop/shell/cli_mode.h"
#include "desktop/window/window_app.h"

using namespace talvane::desktop;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto cli = run_audio_device_cli_if_requested(
      args, [] { return std::make_unique<PulseAudioPlatform>(); }, std::cerr);
  if (cli) return *cli;

  LinuxProcessControl processes;
  BackendProcessManager backend(processes, default_backend_launch_config());
  PulseAudioPlatform audio;
  XdgUrlOpener opener;
  ShellServices services;
  services.backend = &backend;
  services.audio = &audio;
  services.opener = &opener;
  services.installer = default_installer_locations();
  services.addresses = service_addresses_from_env(talvane::env_get);

  WindowSetup setup;
  setup.services = &services;
  setup.web_dir = talvane::env_or("TALVANE_UI_WEB_DIR", "");

  bool restart = false;
  int status = run_window_app(argc, argv, setup, restart);
  if (restart) {
    execv("/proc/self/exe", argv);
    std::cerr << "Restart failed\n";
    return 1;
  }
  return status;
}
