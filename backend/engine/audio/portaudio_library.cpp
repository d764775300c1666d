/*
 * Reference-counts one process-wide PortAudio start and wraps its streams in move-only handles. A
 * single state record under one mutex holds the reference count, whether the library is up, a
 * generation that rises at each termination, and the number of open streams. Library handles take
 * and return references; the last return terminates PortAudio, and refresh terminates and restarts
 * it to reread devices unless a stream is open. Each stream handle keeps a reference and the
 * generation it was opened in, so after a restart it is treated as closed rather than handing a
 * dead pointer to PortAudio.
 */
#include "backend/engine/audio/portaudio_library.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "common/console.h"

namespace talvane::engine {
namespace {

// generation counts terminations so stream handles can detect a restart. before_start runs before
// each Pa_Initialize, and stay_up makes the first successful start take one extra reference that
// no release returns.
struct LibraryState {
  std::mutex mutex;
  int references = 0;
  bool initialized = false;
  std::uint64_t generation = 0;
  int open_streams = 0;
  std::function<void()> before_start;
  bool stay_up = false;
  bool kept = false;  // the reference stay_up keeps has been taken
};

// A function-local static, built on first use and shared by every handle in the process.
LibraryState& state() {
  static LibraryState instance;
  return instance;
}

// Both under the state lock.
void terminate_locked(LibraryState& s) {
  if (!s.initialized) return;
  Pa_Terminate();
  s.initialized = false;
  // Every stream opened under the old generation now fails live(), since its PortAudio stream
  // ended with the termination.
  ++s.generation;
}

// Probing the sound systems this machine lacks (no card, no sound server) makes ALSA and JACK
// print pages of complaints on standard error; what matters reaches us as PortAudio's errors.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// The static initializer makes the handler setup run once per process, even with several threads.
void quiet_sound_system_messages() {
  static const bool done = [] {
    snd_lib_error_set_handler(quiet_alsa);
    // JACK is loaded with PortAudio; its message hooks are looked up so we need no JACK headers.
    using SetMessageFunction = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      // With RTLD_DEFAULT the hooks are found only when JACK is already loaded; otherwise nothing
      // is set.
      if (auto set = reinterpret_cast<SetMessageFunction>(dlsym(RTLD_DEFAULT, name))) {
        set(quiet_jack);
      }
    }
    return true;
  }();
  (void)done;
}

// A running library returns success at once without calling the hook again.
PaError initialize_locked(LibraryState& s) {
  if (s.initialized) return paNoError;
  quiet_sound_system_messages();
  // The hook runs before every real start, including a restart from refresh.
  if (s.before_start) s.before_start();
  PaError err = Pa_Initialize();
  if (err != paNoError) return err;
  s.initialized = true;
  // Taken once: a refresh restarts the library under it.
  if (s.stay_up && !s.kept) {
    s.kept = true;
    ++s.references;
  }
  return err;
}

}  // namespace

// Appends the numeric code, giving for example "Invalid sample rate [PaErrorCode -9997]". For an
// unanticipated host error it also adds the host's own text and code when they are present.
std::string portaudio_error_text(PaError code) {
  std::string text = Pa_GetErrorText(code);
  text += " [PaErrorCode " + std::to_string(code) + "]";
  if (code == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && host->errorText[0]) {
      text += ": '" + std::string(host->errorText) + "' [host error " +
              std::to_string(host->errorCode) + "]";
    }
  }
  return text;
}

// --- PortAudioLibrary ---

Result<PortAudioLibrary> PortAudioLibrary::acquire() {
  LibraryState& s = state();
  std::lock_guard lock(s.mutex);
  PaError err = initialize_locked(s);
  // A failed start takes no reference, so it needs no release.
  if (err != paNoError) return Error{"Error initializing PortAudio: " + portaudio_error_text(err)};
  ++s.references;
  PortAudioLibrary library;
  // Only a handle with held_ set returns a reference; moved-from handles hold none.
  library.held_ = true;
  return library;
}

PortAudioLibrary::PortAudioLibrary(PortAudioLibrary&& other) noexcept
    : held_(std::exchange(other.held_, false)) {}

PortAudioLibrary& PortAudioLibrary::operator=(PortAudioLibrary&& other) noexcept {
  if (this != &other) {
    // The handle's own reference is returned before it takes over the other's.
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

PortAudioLibrary::~PortAudioLibrary() {
  release();
}

void PortAudioLibrary::release() noexcept {
  // held_ is cleared before the count drops, so a second release does nothing.
  if (!held_) return;
  held_ = false;
  LibraryState& s = state();
  std::lock_guard lock(s.mutex);
  if (--s.references == 0) terminate_locked(s);
}

// The same mutex guards the shared state and every PortAudio call made through the stream
// wrappers, so those calls run one at a time.
std::unique_lock<std::mutex> PortAudioLibrary::lock() {
  return std::unique_lock(state().mutex);
}

Status PortAudioLibrary::refresh() {
  LibraryState& s = state();
  std::lock_guard lock(s.mutex);
  // A restart would close them: a session's streams outrank a fresher list.
  if (s.open_streams > 0) return ok_status();
  terminate_locked(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // With no reference held the library stays down; the next user starts it with a fresh list.
  if (s.references > 0) {
    PaError err = initialize_locked(s);
    if (err != paNoError) {
      std::string text = portaudio_error_text(err);
      console_line("PORTAUDIO DEVICE REFRESH ERROR: " + text);
      return Error{text};
    }
  }
  console_line("PORTAUDIO DEVICES REFRESHED");
  return ok_status();
}

void PortAudioLibrary::set_before_start(std::function<void()> hook) {
  LibraryState& s = state();
  std::lock_guard lock(s.mutex);
  s.before_start = std::move(hook);
}

void PortAudioLibrary::stay_up_once_started() {
  LibraryState& s = state();
  std::lock_guard lock(s.mutex);
  s.stay_up = true;
}

// Runs the hook without taking the state lock.
void PortAudioLibrary::before_start_elsewhere() {
  LibraryState& s = state();
  if (s.before_start) s.before_start();
}

// The getters below read without locking; the stream methods call generation() while holding
// lock().
int PortAudioLibrary::open_streams() {
  return state().open_streams;
}

std::uint64_t PortAudioLibrary::generation() {
  return state().generation;
}

bool PortAudioLibrary::initialized() {
  return state().initialized;
}

// --- PortAudioStream ---

Result<PortAudioStream> PortAudioStream::open(const PaStreamParameters* input,
                                              const PaStreamParameters* output, double sample_rate,
                                              unsigned long frames_per_buffer,
                                              PaStreamCallback* callback, void* user_data) {
  // The reference is taken first, so the library is up for Pa_OpenStream and stays up as long as
  // the handle lives.
  auto library = PortAudioLibrary::acquire();
  if (!library) return Error{library.error()};
  PaStream* stream = nullptr;
  PaError err;
  std::uint64_t generation;
  std::string error;
  {
    // Released before any handle goes out of scope: their destructors take it too.
    auto lock = PortAudioLibrary::lock();
    err = Pa_OpenStream(&stream, input, output, sample_rate, frames_per_buffer, paNoFlag, callback,
                        user_data);
    // Read under the same lock as the open, so it names the generation the stream belongs to.
    generation = PortAudioLibrary::generation();
    if (err != paNoError) error = portaudio_error_text(err);
    if (err == paNoError) ++state().open_streams;
  }
  if (err != paNoError) return Error{error};
  return PortAudioStream(std::move(*library), stream, generation);
}

// Nulling the other's pointer makes the moved-from handle's close leave PortAudio and the open
// count alone.
PortAudioStream::PortAudioStream(PortAudioStream&& other) noexcept
    : library_(std::move(other.library_)),
      stream_(std::exchange(other.stream_, nullptr)),
      generation_(other.generation_) {}

PortAudioStream& PortAudioStream::operator=(PortAudioStream&& other) noexcept {
  if (this != &other) {
    close();
    library_ = std::move(other.library_);
    stream_ = std::exchange(other.stream_, nullptr);
    generation_ = other.generation_;
  }
  return *this;
}

PortAudioStream::~PortAudioStream() {
  close();
}

PaStream* PortAudioStream::live() const {
  // A handle from an earlier generation gets null, because its stream ended with that library
  // start.
  if (!stream_ || generation_ != PortAudioLibrary::generation()) return nullptr;
  return stream_;
}

Status PortAudioStream::start() {
  auto lock = PortAudioLibrary::lock();
  PaStream* stream = live();
  if (!stream) return Error{"The stream is closed"};
  PaError err = Pa_StartStream(stream);
  if (err != paNoError) return Error{portaudio_error_text(err)};
  return ok_status();
}

Status PortAudioStream::abort() {
  auto lock = PortAudioLibrary::lock();
  PaStream* stream = live();
  if (!stream) return ok_status();
  PaError err = Pa_AbortStream(stream);
  // An already stopped stream counts as success, so abort and stop can be repeated.
  if (err != paNoError && err != paStreamIsStopped) return Error{portaudio_error_text(err)};
  return ok_status();
}

Status PortAudioStream::stop() {
  auto lock = PortAudioLibrary::lock();
  PaStream* stream = live();
  if (!stream) return ok_status();
  PaError err = Pa_StopStream(stream);
  if (err != paNoError && err != paStreamIsStopped) return Error{portaudio_error_text(err)};
  return ok_status();
}

Status PortAudioStream::close() {
  PaError err = paNoError;
  {
    auto lock = PortAudioLibrary::lock();
    PaStream* stream = live();
    // The count drops even for a stale handle, because it was raised at open. A stream from an
    // ended generation is not passed to Pa_CloseStream.
    if (stream_) --state().open_streams;
    stream_ = nullptr;
    if (stream) err = Pa_CloseStream(stream);
  }
  library_.reset();  // the library may terminate once the stream is gone
  if (err != paNoError) return Error{portaudio_error_text(err)};
  return ok_status();
}

Result<long> PortAudioStream::write_available() {
  auto lock = PortAudioLibrary::lock();
  PaStream* stream = live();
  if (!stream) return Error{"The stream is closed"};
  long frames = Pa_GetStreamWriteAvailable(stream);
  // A negative result is a PortAudio error code.
  if (frames < 0) return Error{portaudio_error_text(static_cast<PaError>(frames))};
  return frames;
}

Status PortAudioStream::write(const void* frames, unsigned long count) {
  auto lock = PortAudioLibrary::lock();
  PaStream* stream = live();
  if (!stream) return Error{"The stream is closed"};
  PaError err = Pa_WriteStream(stream, frames, count);
  // An underrun only means the device waited for us; the frames were still written.
  if (err != paNoError && err != paOutputUnderflowed) return Error{portaudio_error_text(err)};
  return ok_status();
}

// Takes ownership of the stream and waits at most `limit` for a detached thread to abort and close
// it. The shared Outcome outlives this call if the wait times out.
Status abort_and_close_within(PortAudioStream stream, std::chrono::milliseconds limit) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string error;
  };
  auto outcome = std::make_shared<Outcome>();
  PaStream* live = nullptr;
  {
    auto lock = PortAudioLibrary::lock();
    // The raw pointer is taken under the lock and used later without it.
    live = stream.live();
  }
  // The abort runs without the library lock: it touches this stream alone, and a stuck one
  // would otherwise hold every other PortAudio call of the process.
  std::thread([outcome, live, owned = std::move(stream)]() mutable {
    std::string error;
    if (live) {
      PaError err = Pa_AbortStream(live);
      if (err != paNoError && err != paStreamIsStopped) error = portaudio_error_text(err);
    }
    // A close error is reported only if the abort succeeded, so the first error is the one
    // returned.
    if (Status closed = owned.close(); !closed && error.empty()) {
      error = "close failed: " + closed.error();
    }
    std::lock_guard lock(outcome->mutex);
    outcome->finished = true;
    outcome->error = std::move(error);
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  // On timeout the thread keeps the stream and releases it whenever the abort returns.
  if (!outcome->done.wait_for(lock, limit, [&] { return outcome->finished; })) {
    return Error{"the device stopped answering; its stream is left to close by itself"};
  }
  if (!outcome->error.empty()) return Error{outcome->error};
  return ok_status();
}

bool PortAudioStream::is_open() const {
  auto lock = PortAudioLibrary::lock();
  return live() != nullptr;
}

}  // namespace talvane::engine
