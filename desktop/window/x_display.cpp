#include "desktop/window/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace talvane::desktop::testing {
namespace {

::Display* as_display(void* display) {
  return static_cast<::Display*>(display);
}

// Windows come and go while the tree is walked; a request about a window that has just gone is
// not a reason to end the test program (Xlib's default handler exits).
int ignore_x_errors(::Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(ignore_x_errors);
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(as_display(display_));
}

unsigned long XDisplay::find(const std::string& title) {
  return find_below(DefaultRootWindow(as_display(display_)), title);
}

unsigned long XDisplay::find_below(unsigned long parent, const std::string& title) {
  auto* display = as_display(display_);
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && title == name &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
    if (!found) found = find_below(children[i], title);
  }
  if (children) XFree(children);
  return found;
}

std::pair<int, int> XDisplay::size(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(as_display(display_), window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

void XDisplay::close_window(unsigned long window) {
  auto* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

Shot XDisplay::screenshot(unsigned long window, int skip_top) {
  auto* display = as_display(display_);
  auto [width, height] = size(window);
  Shot shot;
  if (height <= skip_top) return shot;
  XImage* image = XGetImage(display, window, 0, skip_top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height - skip_top), AllPlanes, ZPixmap);
  if (!image) return shot;
  std::set<unsigned long> colours;
  for (int y = 0; y < image->height; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      unsigned long pixel = XGetPixel(image, x, y);
      colours.insert(pixel);
      // The window's own background, or the interface page's, which covers it.
      auto rgb = pixel & 0xffffff;
      if (rgb == 0x161616 || rgb == 0x111111) shot.has_background = true;
    }
  }
  shot.colours = colours.size();
  XDestroyImage(image);
  return shot;
}

}  // namespace talvane::desktop::testing
