#pragma once
// Test helper: looks at and talks to windows on the X display, without letting Xlib's macros
// into the tests.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace talvane::desktop::testing {

// Distinct colours in part of a window, and whether a page background (the window's #161616 or
// the interface's #111111) is among them.
struct Shot {
  size_t colours = 0;
  bool has_background = false;
  // Pixels of the interface's primary red (#e7142d): all of them (the sign-in screen's main
  // button has many), and those in the top left corner, where the main layout's logo sits.
  size_t primary_red = 0;
  size_t primary_red_top_left = 0;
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
  // One pixel's colour as 0xRRGGBB.
  unsigned long pixel(unsigned long window, int x, int y);
  // The whole window as a PNG file.
  bool save_png(unsigned long window, const std::string& path);
  // Keyboard input to the window through the XTEST extension, as a person typing: the text
  // (printable ASCII), then a key by its X name ("Tab", "Return").
  bool type_text(unsigned long window, const std::string& text);
  bool press_key(unsigned long window, const std::string& key_name);
  // The centre of the pixels of colour `rgb` below `top` (a button found by its colour), when
  // there are at least `at_least` of them.
  std::optional<std::pair<int, int>> centre_of(unsigned long window, unsigned long rgb, int top,
                                               size_t at_least);
  // A left click at a point of the window through the XTEST extension.
  bool click(unsigned long window, int x, int y);

 private:
  unsigned long find_below(unsigned long parent, const std::string& title);
  bool send_key(unsigned long keysym);
  void* display_;
};

}  // namespace talvane::desktop::testing
