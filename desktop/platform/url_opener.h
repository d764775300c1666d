#pragma once
// Hands a URL (or a settings page) to the desktop's default handler.

#include <string>

#include "common/result.h"

namespace talvane::desktop {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the handler without waiting for it; error: the system error text.
  virtual Status open(const std::string& url) = 0;
};

// xdg-open, started without a shell and detached.
class XdgUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
};

}  // namespace talvane::desktop
