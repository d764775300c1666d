#pragma once
// Console lines of the backend: one line per event on standard output, flushed at once, never
// interleaved between threads.

#include <string_view>

namespace talvane {

void console_line(std::string_view line);

}  // namespace talvane
