#pragma once
// The process's one PortAudio library, its lock, its refresh, and an owning handle for streams.
//
// PortAudio reads the device list once, at initialisation; the only way to see devices that came
// or went is to shut the library down and start it again, which also closes every stream still
// open and invalidates every device record. So every call into PortAudio in this process goes
// through here: under one lock, with the library initialised once however many references exist,
// and with streams that know whether a refresh has already closed them.

#include <portaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/result.h"

namespace talvane::engine {

// A PortAudio error code in the library's words with the code, e.g.
// "Invalid sample rate [PaErrorCode -9997]"; host errors carry the host's text too.
std::string portaudio_error_text(PaError code);

// One reference to the library: it is initialised while at least one reference exists and
// terminated when the last goes.
class PortAudioLibrary {
 public:
  static Result<PortAudioLibrary> acquire();

  PortAudioLibrary(PortAudioLibrary&& other) noexcept;
  PortAudioLibrary& operator=(PortAudioLibrary&& other) noexcept;
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;
  ~PortAudioLibrary();
  // Gives the reference up now.
  void reset() noexcept { release(); }

  // Held around every PortAudio call. Never taken by a stream callback.
  static std::unique_lock<std::mutex> lock();

  // Terminates and re-initialises the library (with a 0.15 s pause between) so that the device
  // list is read anew. Prints "PORTAUDIO DEVICES REFRESHED", or "PORTAUDIO DEVICE REFRESH ERROR:"
  // with the error. While any stream is open it does nothing: a restart would close them all.
  static Status refresh();

  // Runs under the lock right before every initialisation (the first and each refresh), so the
  // library can be shown the devices it is to list.
  static void set_before_start(std::function<void()> hook);
  // Runs that hook, under the held lock(), for a start of the library in a child process that
  // reads this process's configuration (see device_list_process.h).
  static void before_start_elsewhere();

  // From now on the first start keeps the library up for the life of the process: stopping and
  // starting it again in quick turns (one device question after another at a session start) can
  // leave a sound server's devices silent.
  static void stay_up_once_started();
  // Streams open now; read it under lock().
  static int open_streams();

  // Counts terminations; a stream opened under an older generation is already closed. Read it
  // under lock().
  static std::uint64_t generation();
  // Whether the library is up; read it under lock().
  static bool initialized();

 private:
  PortAudioLibrary() = default;
  void release() noexcept;

  bool held_ = false;
};

class PortAudioStream;

// Aborts and closes `stream`, waiting at most `limit`. A device that failed in a way PortAudio's
// ALSA layer keeps retrying (a sound server gone: every restart fails) leaves its callback thread
// spinning for good, and an abort waits for that thread. Given up on, the stream stays with the
// thread doing the abort, which closes it should the abort ever return; until then it counts as
// open, so no refresh restarts the library under it. The error names the abort or close failure,
// or the wait given up.
Status abort_and_close_within(PortAudioStream stream, std::chrono::milliseconds limit);

// An open PortAudio stream, closed on destruction. Holds a library reference so the library
// stays up while the stream exists. Every call takes the library lock.
class PortAudioStream {
 public:
  // Opens a callback stream, or a blocking one when `callback` is null; the error is the
  // sentence to report.
  static Result<PortAudioStream> open(const PaStreamParameters* input,
                                      const PaStreamParameters* output, double sample_rate,
                                      unsigned long frames_per_buffer, PaStreamCallback* callback,
                                      void* user_data);

  PortAudioStream(PortAudioStream&& other) noexcept;
  PortAudioStream& operator=(PortAudioStream&& other) noexcept;
  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;
  ~PortAudioStream();

  Status start();
  // Stops at once, dropping buffers. A stream already stopped, or closed by a refresh, is fine.
  Status abort();
  // Stops after the buffers play out. A stream already stopped, or closed by a refresh, is fine.
  Status stop();
  // Closes the stream; later calls do nothing.
  Status close();

  // Blocking streams: frames that can be written now without waiting, and a write of at most
  // that many (it then never waits, so the library lock is held only briefly).
  Result<long> write_available();
  Status write(const void* frames, unsigned long count);

  // Whether close() (or a refresh) has not yet happened.
  bool is_open() const;

 private:
  friend Status abort_and_close_within(PortAudioStream stream, std::chrono::milliseconds limit);

  PortAudioStream(PortAudioLibrary library, PaStream* stream, std::uint64_t generation)
      : library_(std::move(library)), stream_(stream), generation_(generation) {}
  // The live stream under the held lock, or null when closed by us or by a refresh.
  PaStream* live() const;

  PortAudioLibrary library_;
  PaStream* stream_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace talvane::engine
