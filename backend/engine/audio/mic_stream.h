#pragma once
// The user's microphone: 16-bit mono PCM blocks of `chunk_ms`, captured on PortAudio's audio
// thread, measured (peaks, non-silent blocks, the time of the last non-silent one) and queued for
// the transcriber.
//
// Opening falls back step by step, because a microphone fails to open in ordinary ways: a device
// that vanished, a sample rate the device refuses (then its own rate is used and written into the
// shared settings, so the transcriber declares the rate actually captured), a stale device list.
//
// The audio thread never blocks, prints or allocates: it copies the block into a preallocated
// ring and updates atomics. Console lines it would print (stream status, debug levels) are
// printed by the block reader instead.

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "common/result.h"
#include "backend/engine/audio/block_queue.h"
#include "backend/engine/audio/portaudio_library.h"
#include "backend/engine/core/settings.h"

namespace talvane::engine {

inline constexpr char kMicrophoneOpenError[] =
    "Could not open the system microphone. Check macOS Sound input settings and try again.";

// The largest absolute sample value (32768 for -32768); 0 for no samples.
int block_peak(const std::int16_t* samples, std::size_t count);

// A block counts as speech when its peak is above the threshold.
inline bool is_non_silent(int peak, int threshold) {
  return peak > threshold;
}

class MicStream {
 public:
  static constexpr std::size_t kQueueCapacity = 500;  // 5 s of 10 ms blocks
  static constexpr std::size_t kBlocksPerWake = 2;

  // Opens the configured input (`input_device`, or the library's default), falling back to the
  // other real inputs; may rewrite the settings' `input_device` and `sample_rate`. Does not start
  // capture. Fails with kMicrophoneOpenError.
  static Result<std::unique_ptr<MicStream>> open(std::shared_ptr<Settings> settings,
                                                 const Clock& clock = system_clock());

  ~MicStream();
  MicStream(const MicStream&) = delete;
  MicStream& operator=(const MicStream&) = delete;

  Status start();
  // Stops capture for good and releases the device, then refreshes the library's device list.
  // Any thread, any number of times; a second call waits for the first.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // The next captured block in capture order; none once stopped, or when `give_up_after` passes
  // first. Wakes at least every 0.2 s to look at the stop flag.
  std::optional<AudioBlock> next_block(std::chrono::steady_clock::duration give_up_after =
                                           std::chrono::steady_clock::duration::max());
  // For an event loop: the oldest queued block without waiting, none when empty or stopped.
  std::optional<AudioBlock> try_next_block();
  // For an event loop: appends every queued block to `out` without waiting; how many (0 when
  // stopped).
  std::size_t take_blocks(AudioBlock& out);
  // Turns readable once two blocks wait, so an event loop wakes for every second block and a block
  // waits at most one more (and on stop).
  int block_ready_fd() const { return queue_->ready_fd(); }

  // Readable from any thread.
  std::uint64_t total_chunks() const { return total_chunks_.load(std::memory_order_relaxed); }
  std::uint64_t non_silent_chunks() const {
    return non_silent_chunks_.load(std::memory_order_relaxed);
  }
  int last_peak() const { return last_peak_.load(std::memory_order_relaxed); }
  int max_peak() const { return max_peak_.load(std::memory_order_relaxed); }
  Clock::WallTime last_non_silent_wall_at() const;
  // The rate and device the stream was opened with.
  int sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }
  std::optional<DeviceRef> input_device() const;

  const std::shared_ptr<Settings>& settings() const { return settings_; }

 private:
  MicStream(std::shared_ptr<Settings> settings, const Clock& clock, PortAudioLibrary library);

  Status open_current_stream();
  Status open_stream_with_fallback();
  static int capture_callback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                              void* self);
  void on_block(const std::int16_t* samples, unsigned long frames, PaStreamCallbackFlags flags);
  void print_pending_lines();

  const std::shared_ptr<Settings> settings_;
  const Clock& clock_;
  // Read by the audio thread, so copied once rather than read from the shared record.
  const int silence_threshold_;
  const bool debug_audio_;
  PortAudioLibrary library_;

  std::unique_ptr<BlockQueue> queue_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> total_chunks_{0};
  std::atomic<std::uint64_t> non_silent_chunks_{0};
  std::atomic<int> last_peak_{0};
  std::atomic<int> max_peak_{0};
  std::atomic<std::int64_t> last_non_silent_wall_ns_;
  std::atomic<int> sample_rate_{0};

  // Lines the audio thread leaves for the reader to print.
  std::atomic<unsigned long> pending_status_flags_{0};
  std::atomic<bool> level_line_due_{false};
  std::atomic<std::int64_t> last_level_log_ns_;
  std::atomic<int> level_peak_{0};
  std::atomic<int> level_max_peak_{0};
  std::atomic<std::uint64_t> level_chunks_{0};
  std::atomic<std::uint64_t> level_non_silent_{0};
  std::atomic<unsigned long> level_frames_{0};

  mutable std::mutex device_mutex_;
  std::optional<DeviceRef> opened_device_;

  std::mutex stop_lock_;
  // Last member: destroyed first, so the audio thread is gone before anything it touches.
  std::optional<PortAudioStream> stream_;
};

}  // namespace talvane::engine
