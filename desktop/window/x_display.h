#pragma once
// Test helper: looks at and talks to windows on the X display, without letting Xlib's macros
// into the tests.

#include <cstddef>
#include <string>
#include <utility>

namespace talvane::desktop::testing {

// Distinct colours in part of a window, and whether a page background (the window's #161616 or
// the interface's #111111) is among them.
struct Shot {
  size_t colours = 0;
  bool has_background = false;
};

class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool open() const { return display_ != nullptr; }
  // The visible window titled `title`, or 0.
  unsigned long find(const std::string& title);
  std::pair<int, int> size(unsigned long window);
  // Asks the window to close, as a window manager's close button does.
  void close_window(unsigned long window);
  // The window below `skip_top` pixels (the menu bar).
  Shot screenshot(unsigned long window, int skip_top);

 private:
  unsigned long find_below(unsigned long parent, const std::string& title);
  void* display_;
};

}  // namespace talvane::desktop::testing
