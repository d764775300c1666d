#pragma once
// The window application: one window with the page, the menu bar, the command channel and the
// shutdown handlers. The only part of the shell that knows GTK and WebKit.

#include <filesystem>

#include "desktop/shell/command_table.h"

namespace talvane::desktop {

struct WindowSetup {
  ShellServices* services = nullptr;
  int backend_port = kBackendPort;
  // Serve the page from this folder instead of the built-in files (development); empty: built-in.
  std::filesystem::path web_dir;
};

// Runs until the window closes, the application is asked to quit, or SIGTERM/SIGINT/SIGHUP;
// stops the managed backend on the way out. Returns the exit status; when a restart was asked
// for, `restart` is set and the caller starts the program again.
int run_window_app(int argc, char** argv, WindowSetup& setup, bool& restart);

}  // namespace talvane::desktop
