/*
 * Captures mono 16-bit microphone audio through PortAudio and hands it to a reader thread. open()
 * acquires the library and picks a device (the configured one, the default, or fallback
 * candidates). It may switch the shared settings' sample rate to the device's own, then opens the
 * stream with capture_callback. On the audio thread, on_block only updates atomics and pushes into
 * the BlockQueue. The reader's next_block, try_next_block and take_blocks pop blocks and print the
 * status and level lines the callback left pending. stop() and the destructor hold stop_lock_
 * while setting stopped_ and dropping the stream, the lock start() also takes.
 */
#include "backend/engine/audio/mic_stream.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "backend/engine/audio/audio_devices.h"
#include "common/console.h"

namespace talvane::engine {
namespace {

// While waiting, the reader rechecks stopped() at least this often, even when no wake-up byte
// arrives.
constexpr auto kReaderWakeInterval = std::chrono::milliseconds(200);
// An abort takes milliseconds; one still waiting after this is stuck for good.
constexpr auto kAbortWait = std::chrono::milliseconds(1000);
// At most one level line per 2 s of monotonic time.
constexpr std::int64_t kLevelLineIntervalNs = 2'000'000'000;
// Half the minimum, so that now - kNeverNs does not overflow and is far past the interval; the
// first block with debug on therefore always schedules a line.
constexpr std::int64_t kNeverNs = std::numeric_limits<std::int64_t>::min() / 2;

std::int64_t to_ns(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t to_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Joins the names of the set flags with commas. Bits not in the table are left out, so flags
// holding only such bits give empty text.
std::string status_flags_text(unsigned long flags) {
  struct Name {
    unsigned long flag;
    const char* text;
  };
  static constexpr Name names[] = {{paInputUnderflow, "input underflow"},
                                   {paInputOverflow, "input overflow"},
                                   {paOutputUnderflow, "output underflow"},
                                   {paOutputOverflow, "output overflow"},
                                   {paPrimingOutput, "priming output"}};
  std::string text;
  for (const auto& name : names) {
    if (!(flags & name.flag)) continue;
    if (!text.empty()) text += ", ";
    text += name.text;
  }
  return text;
}

// The library's verdict on capturing from `device`: none when it accepts.
std::optional<std::string> format_refusal(int device, int sample_rate) {
  auto lock = PortAudioLibrary::lock();
  // One channel of 16-bit samples with no output side; latency is 0 because only the format is
  // being asked about.
  PaStreamParameters params{device, 1, paInt16, 0, nullptr};
  PaError err = Pa_IsFormatSupported(&params, nullptr, sample_rate);
  if (err == paFormatIsSupported) return std::nullopt;
  return portaudio_error_text(err);
}

double input_latency(int device) {
  auto lock = PortAudioLibrary::lock();
  // Gives 0 latency when the library is down or the device has no info.
  const PaDeviceInfo* info = PortAudioLibrary::initialized() ? Pa_GetDeviceInfo(device) : nullptr;
  return info ? info->defaultHighInputLatency : 0;
}

}  // namespace

// The largest absolute sample. Using int avoids overflow on -32768, so {-32768, 5} gives 32768.
int block_peak(const std::int16_t* samples, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
  return peak;
}

Result<std::unique_ptr<MicStream>> MicStream::open(std::shared_ptr<Settings> settings,
                                                   const Clock& clock) {
  auto library = PortAudioLibrary::acquire();
  if (!library) {
    console_line("STREAMING INPUT OPEN ERROR -> " + library.error());
    return Error{kMicrophoneOpenError};
  }
  // The constructor is private, hence new; the library handle moves into the object.
  std::unique_ptr<MicStream> mic(new MicStream(std::move(settings), clock, std::move(*library)));
  Status opened = mic->open_stream_with_fallback();
  if (!opened) return Error{opened.error()};
  return mic;
}

MicStream::MicStream(std::shared_ptr<Settings> settings, const Clock& clock,
                     PortAudioLibrary library)
    : settings_(std::move(settings)),
      clock_(clock),
      silence_threshold_(settings_->audio_silence_peak_threshold),
      debug_audio_(settings_->debug_audio),
      library_(std::move(library)),
      last_non_silent_wall_ns_(to_ns(clock.wall())),
      last_level_log_ns_(kNeverNs) {}

MicStream::~MicStream() {
  // Taking stop_lock_ keeps start() off the stream being destroyed, and setting stopped_ first
  // makes any callback still running return early.
  std::lock_guard lock(stop_lock_);
  stopped_.store(true, std::memory_order_release);
  stream_.reset();
}

Status MicStream::open_current_stream() {
  Settings& s = *settings_;
  auto snapshot = read_portaudio_devices();
  if (!snapshot) return Error{snapshot.error()};

  // 1. The configured device, or the library's default input.
  Result<int> device = Error{"Error querying device " + std::to_string(paNoDevice)};
  if (s.input_device) {
    device = resolve_input_device(*snapshot, *s.input_device);
  } else if (snapshot->default_input) {
    device = *snapshot->default_input;
  }
  auto description = device ? describe_device(*snapshot, *device) : Error{device.error()};

  // 2. A refused rate gives way to the device's own, and the whole session follows it.
  std::optional<std::string> refusal =
      device ? format_refusal(*device, s.sample_rate) : device.error();
  // No description means the device index is unusable, so no fallback rate can be read from the
  // snapshot; only a warning is printed.
  if (refusal && !description) {
    console_line("STREAMING INPUT SAMPLE RATE CHECK WARN -> " + *refusal +
                 " | info: " + description.error());
  } else if (refusal) {
    // For example, 16000 configured but refused by a device whose own rate is 48000: the shared
    // settings become 48000, so the rest of the session uses it.
    int own_rate = static_cast<int>(snapshot->devices[*device].default_sample_rate);
    if (own_rate > 0 && own_rate != s.sample_rate) {
      console_line("STREAMING INPUT SAMPLE RATE FALLBACK -> " + std::to_string(s.sample_rate) +
                   " to " + std::to_string(own_rate) + ": " + *refusal);
      s.sample_rate = own_rate;
    } else {
      console_line("STREAMING INPUT SAMPLE RATE CHECK WARN -> " + *refusal);
    }
  }

  // 3, 4. Parameters, and what is about to be opened.
  const int rate = s.sample_rate;
  const int frames = s.chunk_frames();
  console_line("STREAMING INPUT -> " +
               (s.input_device ? device_ref_text(*s.input_device) : std::string("default")));
  if (description) {
    console_line("STREAMING INPUT INFO -> " + *description);
  } else {
    console_line("STREAMING INPUT INFO ERROR -> " + description.error());
  }
  // Returns only after the info lines, so a failed device is still logged.
  if (!device) return Error{device.error()};

  // 5. Open.
  PaStreamParameters params{*device, 1, paInt16, input_latency(*device), nullptr};
  auto stream = PortAudioStream::open(&params, nullptr, rate, static_cast<unsigned long>(frames),
                                      &MicStream::capture_callback, this);
  if (!stream) return Error{"Error opening input stream: " + stream.error()};

  // Each slot holds frames * 2 bytes, one chunk of 16-bit mono samples. The queue is made before
  // start() can run the callback that pushes into it.
  queue_ = std::make_unique<BlockQueue>(kQueueCapacity, static_cast<std::size_t>(frames) * 2,
                                        kBlocksPerWake);
  stream_.emplace(std::move(*stream));
  sample_rate_.store(rate, std::memory_order_relaxed);
  std::lock_guard lock(device_mutex_);
  // Records the settings' device, which the fallback loop may have set to a candidate.
  opened_device_ = s.input_device;
  return ok_status();
}

Status MicStream::open_stream_with_fallback() {
  Status first = open_current_stream();
  if (first) return first;
  console_line("STREAMING INPUT OPEN ERROR -> " + first.error());
  // A device list gone stale after a device change is the usual cause.
  refresh_portaudio_devices();

  // Kept so it can be put back when every candidate fails.
  const std::optional<DeviceRef> configured = settings_->input_device;
  for (int candidate : input_device_candidates(configured)) {
    // A candidate is tried by writing it into the shared settings, which open_current_stream
    // reads.
    settings_->input_device = candidate;
    Status attempt = open_current_stream();
    if (attempt) {
      console_line("STREAMING INPUT FALLBACK OPENED -> " + std::to_string(candidate));
      return attempt;
    }
    console_line("STREAMING INPUT FALLBACK FAILED -> " + std::to_string(candidate) + " " +
                 attempt.error());
  }
  // A sample rate lowered on the way stays lowered.
  settings_->input_device = configured;
  return Error{kMicrophoneOpenError};
}

Status MicStream::start() {
  std::lock_guard lock(stop_lock_);
  // Refuses after stop(), so a stopped microphone is never started again.
  if (stopped() || !stream_) return Error{"The microphone is stopped."};
  return stream_->start();
}

void MicStream::stop() {
  std::lock_guard lock(stop_lock_);
  stopped_.store(true, std::memory_order_release);
  // stream_ is emptied under the lock before the slow abort, so a later start() finds no stream.
  std::optional<PortAudioStream> stream = std::exchange(stream_, std::nullopt);
  if (stream) {
    // If the abort and close do not finish cleanly within kAbortWait, only a warning is printed.
    if (Status s = abort_and_close_within(std::move(*stream), kAbortWait); !s) {
      console_line("STREAMING INPUT ABORT WARN -> " + s.error());
    }
  }
  queue_->clear();
  queue_->wake();  // a reader waiting right now sees the stop at once
  // The next session then sees the current devices.
  refresh_portaudio_devices();
}

std::optional<AudioBlock> MicStream::next_block(std::chrono::steady_clock::duration give_up_after) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (stopped()) return std::nullopt;
    if (auto block = try_next_block()) return block;
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= give_up_after) return std::nullopt;
    // Rounded up, so 0.4 ms left waits 1 ms instead of 0, which would spin.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up_after - waited);
    // Waits at most 200 ms at a time so stopped() is rechecked; a wake-up byte ends the wait
    // sooner.
    queue_->wait_for(std::min<std::chrono::milliseconds>(kReaderWakeInterval, left));
  }
}

std::optional<AudioBlock> MicStream::try_next_block() {
  // Lines are printed here on the reader's thread, because the audio callback takes no locks and
  // does not print.
  print_pending_lines();
  if (stopped()) return std::nullopt;
  return queue_->try_pop();
}

std::size_t MicStream::take_blocks(AudioBlock& out) {
  print_pending_lines();
  if (stopped()) return 0;
  return queue_->pop_all(out);
}

Clock::WallTime MicStream::last_non_silent_wall_at() const {
  auto ns = std::chrono::nanoseconds(last_non_silent_wall_ns_.load(std::memory_order_relaxed));
  return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(ns));
}

std::optional<DeviceRef> MicStream::input_device() const {
  std::lock_guard lock(device_mutex_);
  return opened_device_;
}

int MicStream::capture_callback(const void* input, void*, unsigned long frames,
                                const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags,
                                void* self) {
  // Always returns paContinue; capture ends through stop(), not through the callback's result.
  static_cast<MicStream*>(self)->on_block(static_cast<const std::int16_t*>(input), frames, flags);
  return paContinue;
}

// On the audio thread: no locks, no waits, no allocation.
void MicStream::on_block(const std::int16_t* samples, unsigned long frames,
                         PaStreamCallbackFlags flags) {
  // Flags are OR-ed in before the stop check, so each kind seen since the reader's last call is
  // printed once.
  if (flags) pending_status_flags_.fetch_or(flags, std::memory_order_relaxed);
  if (stopped()) return;
  // A null input buffer counts as an empty block: peak 0, and a zero-byte block is still queued.
  if (!samples) frames = 0;

  const int peak = block_peak(samples, frames);
  const std::uint64_t total = total_chunks_.fetch_add(1, std::memory_order_relaxed) + 1;
  last_peak_.store(peak, std::memory_order_relaxed);
  // max_peak_ is updated by a plain load and store, keeping the callback free of retry loops.
  const int max_peak = std::max(peak, max_peak_.load(std::memory_order_relaxed));
  max_peak_.store(max_peak, std::memory_order_relaxed);
  // A silent block keeps the current count, so the level line still reports it.
  std::uint64_t non_silent = non_silent_chunks_.load(std::memory_order_relaxed);
  if (is_non_silent(peak, silence_threshold_)) {
    non_silent = non_silent_chunks_.fetch_add(1, std::memory_order_relaxed) + 1;
    last_non_silent_wall_ns_.store(to_ns(clock_.wall()), std::memory_order_relaxed);
  }

  if (debug_audio_) {
    const std::int64_t now = to_ns(clock_.monotonic());
    if (now - last_level_log_ns_.load(std::memory_order_relaxed) >= kLevelLineIntervalNs) {
      last_level_log_ns_.store(now, std::memory_order_relaxed);
      level_peak_.store(peak, std::memory_order_relaxed);
      level_max_peak_.store(max_peak, std::memory_order_relaxed);
      level_chunks_.store(total, std::memory_order_relaxed);
      level_non_silent_.store(non_silent, std::memory_order_relaxed);
      level_frames_.store(frames, std::memory_order_relaxed);
      // Every field is stored before this release, so the reader's acquire exchange sees this
      // snapshot's values.
      level_line_due_.store(true, std::memory_order_release);
    }
  }

  // Dropped without a word when the reader is 5 s behind.
  queue_->try_push(reinterpret_cast<const std::uint8_t*>(samples), frames * 2);
}

void MicStream::print_pending_lines() {
  // exchange(0) takes and clears the flags in one step, so a flag raised later waits for the next
  // call.
  if (unsigned long flags = pending_status_flags_.exchange(0, std::memory_order_relaxed)) {
    console_line("STREAMING MIC STATUS: " + status_flags_text(flags));
  }
  if (level_line_due_.exchange(false, std::memory_order_acquire)) {
    console_line("STREAMING MIC LEVEL -> peak=" + std::to_string(level_peak_.load()) +
                 " max_peak=" + std::to_string(level_max_peak_.load()) +
                 " chunks=" + std::to_string(level_chunks_.load()) +
                 " non_silent=" + std::to_string(level_non_silent_.load()) +
                 " frames=" + std::to_string(level_frames_.load()));
  }
}

}  // namespace talvane::engine
