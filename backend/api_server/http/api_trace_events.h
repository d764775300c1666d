#pragma once
// The HTTP service's performance trace: which "PERF api.<event>" lines it writes under its debug
// switches, and its log in the app data directory.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/perf_trace.h"

namespace talvane {

class ApiPerfTrace {
 public:
  ApiPerfTrace(bool debug, bool performance_debug, std::filesystem::path app_data_dir)
      : debug_(debug),
        performance_debug_(performance_debug),
        app_data_dir_(std::move(app_data_dir)) {}

  bool should_log_perf_event(std::string_view event) const;
  void perf_trace(std::string_view event,
                  std::optional<std::chrono::steady_clock::time_point> started_at = std::nullopt,
                  const std::vector<PerfField>& fields = {}) const;
  std::filesystem::path log_path() const;

 private:
  bool debug_;
  bool performance_debug_;
  std::filesystem::path app_data_dir_;
};

}  // namespace talvane
