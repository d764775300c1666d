#pragma once
// A chain of programs joined by pipes, like a shell's "a | b | c" but started without a shell:
// each stage is an argument vector run with posix_spawnp. The caller writes to the first stage's
// input and reads the last stage's output; the children get no other descriptor of this process.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvane::localcloud {

class ProcessPipeline {
 public:
  ProcessPipeline() = default;
  ~ProcessPipeline();
  ProcessPipeline(const ProcessPipeline&) = delete;
  ProcessPipeline& operator=(const ProcessPipeline&) = delete;

  // Starts the stages; an error names the program that could not start.
  Status start(const std::vector<std::vector<std::string>>& stages);
  // Closes the input, ends every stage and reaps it. Idempotent.
  void stop();
  bool running() const { return input_ >= 0; }

  // Writes all of `bytes` to the first stage; false when the pipeline is gone.
  bool write_all(std::string_view bytes);
  // Reads output up to and including the first `terminator`, waiting at most `timeout`.
  // Bytes after the terminator are kept for the next read.
  Result<std::string> read_until(char terminator, std::chrono::milliseconds timeout);

 private:
  std::vector<pid_t> children_;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// "prog 'arg one' $1 | next ..." as an apertium mode file writes a pipeline: stages split at
// "|", words split at blanks, single quotes group. No other shell syntax is understood.
std::vector<std::vector<std::string>> split_pipeline(std::string_view text);

}  // namespace talvane::localcloud
