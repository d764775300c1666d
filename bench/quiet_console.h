#pragma once
// Keeps what the code under measure prints to standard output (the segment cutter's console
// lines) out of a benchmark's figures, for as long as it lives.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace talvane::bench {

class QuietConsole {
 public:
  QuietConsole() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_;
};

}  // namespace talvane::bench
