#pragma once
// The window the page lives in, as the page's window fit sees it. Sizes are in physical pixels,
// except the size the page asks for, which is in logical ones (the page divides by the scale).

#include <optional>

namespace talvane::desktop {

struct WindowSize {
  int width = 0;
  int height = 0;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual WindowSize inner_size() = 0;
  virtual double scale_factor() = 0;
  // The work area of the monitor the window is on; none when the system knows no monitor.
  virtual std::optional<WindowSize> monitor_work_area() = 0;
  virtual void set_inner_size(double logical_width, double logical_height) = 0;
};

}  // namespace talvane::desktop
