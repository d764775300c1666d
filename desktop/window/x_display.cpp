/*
 * Drives a live X server for the window tests: it finds a window by its title, reads the window's
 * size and pixels, saves the window as a PNG file, and fakes keyboard and mouse input through the
 * XTEST extension. Every call goes through the one connection opened in the constructor. Pixel
 * checks take the low 24 bits of a pixel as 0xRRGGBB. X errors are ignored, so a failed request
 * comes back as a zero or false result instead of ending the program. Key presses go to the
 * focused window, so type_text and press_key first give the input focus to their window.
 */
#include "desktop/window/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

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

// Opens the display named by DISPLAY. The error handler applies to the whole process and stays in
// place for every later request.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(ignore_x_errors);
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(as_display(display_));
}

unsigned long XDisplay::find(const std::string& title) {
  return find_below(DefaultRootWindow(as_display(display_)), title);
}

// Searches depth first, in the order XQueryTree returns the children, and the first match wins. A
// match needs the exact WM_NAME and a viewable map state. Returns 0 when nothing matches or the
// tree query fails.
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
    // Also descends into children that have no name, because the titled window may sit below an
    // unnamed parent.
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

// Sends the WM_DELETE_WINDOW protocol message, the same request a window manager's close button
// sends, so the client decides how to close. XFlush sends it right away without waiting for a
// reply.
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

// Samples every second column and row, so it reads about a quarter of the pixels. For example, a
// 560×760 window with skip_top 60 gives 280×350 = 98000 samples. The colours count uses the full
// unmasked pixel values.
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
      if (rgb == 0xe7142d) {
        ++shot.primary_red;
        // y is an image row, so skip_top is added to get the window row. With skip_top 60, image
        // row 50 is window row 110, which counts as top left because it is under 120.
        if (x < 100 && y + skip_top < 120) ++shot.primary_red_top_left;
      }
    }
  }
  shot.colours = colours.size();
  XDestroyImage(image);
  return shot;
}

// Returns 0 when the image can't be read, and callers can't tell that apart from black.
unsigned long XDisplay::pixel(unsigned long window, int x, int y) {
  XImage* image = XGetImage(as_display(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

bool XDisplay::save_png(unsigned long window, const std::string& path) {
  auto* display = as_display(display_);
  auto [width, height] = size(window);
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return false;
  // Packs the rows tightly at 3 bytes per pixel. The image is freed before the file is opened, so
  // the early returns below leak no XImage.
  std::vector<unsigned char> rows(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      auto* out = &rows[(static_cast<size_t>(y) * width + x) * 3];
      out[0] = (pixel >> 16) & 0xff;
      out[1] = (pixel >> 8) & 0xff;
      out[2] = pixel & 0xff;
    }
  }
  XDestroyImage(image);

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng jumps back here on a write error. The unique_ptr still closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, &rows[static_cast<size_t>(y) * width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool XDisplay::send_key(unsigned long keysym) {
  auto* display = as_display(display_);
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  // A character that is not on the key's first level needs Shift.
  bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  // Waits until the server has processed the fake events, so the key has been delivered before the
  // next call.
  XSync(display, False);
  return true;
}

bool XDisplay::type_text(unsigned long window, const std::string& text) {
  auto* display = as_display(display_);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  for (char c : text) {
    // The cast through unsigned char keeps bytes of 0x80 and above positive, so each byte maps to
    // the keysym with the same value. Typing stops at the first character that has no key, after
    // the earlier characters were already sent.
    if (!send_key(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// key_name is an X keysym name such as "Tab" or "Return".
bool XDisplay::press_key(unsigned long window, const std::string& key_name) {
  auto* display = as_display(display_);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  KeySym keysym = XStringToKeysym(key_name.c_str());
  return keysym != NoSymbol && send_key(keysym);
}

// Returns the centroid of pixels that exactly match rgb, searching from window row top down. It
// needs at least at_least matches. Example: matches at image (10,0) and (20,0) with top 300 give
// (15,300). The division truncates.
std::optional<std::pair<int, int>> XDisplay::centre_of(unsigned long window, unsigned long rgb,
                                                       int top, size_t at_least) {
  auto [width, height] = size(window);
  if (height <= top) return std::nullopt;
  XImage* image = XGetImage(as_display(display_), window, 0, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height - top), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  size_t count = 0;
  long sum_x = 0, sum_y = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if ((XGetPixel(image, x, y) & 0xffffff) != rgb) continue;
      ++count;
      sum_x += x;
      sum_y += y;
    }
  }
  XDestroyImage(image);
  if (count == 0 || count < at_least) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(sum_x / static_cast<long>(count)),
                             top + static_cast<int>(sum_y / static_cast<long>(count))};
}

bool XDisplay::click(unsigned long window, int x, int y) {
  auto* display = as_display(display_);
  int root_x = 0, root_y = 0;
  Window child = 0;
  // XTEST motion moves the pointer in root coordinates, so the window position is translated
  // first.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                             &child))
    return false;
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace talvane::desktop::testing
