#pragma once
// Stamps, on the monotonic clock, each moment sound (a frame that is not silence) is written into
// the file an ALSA test playback device records into. Silence the audio library may put before
// the first write is not counted, so a stamp is the moment our own frames reached the device.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvane::bench {

class DeviceSoundWatcher {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit DeviceSoundWatcher(const std::filesystem::path& file) {
    thread_ = std::thread([this, file] { watch(file); });
  }
  ~DeviceSoundWatcher() {
    stopping_ = true;
    thread_.join();
  }
  DeviceSoundWatcher(const DeviceSoundWatcher&) = delete;
  DeviceSoundWatcher& operator=(const DeviceSoundWatcher&) = delete;

  // Every growth of the file that carried sound, in order.
  std::vector<Time> sounds() {
    std::lock_guard lock(mutex_);
    return sounds_;
  }

  // The first sound at or after `from`, if any yet.
  std::optional<Time> first_sound_after(Time from) {
    std::lock_guard lock(mutex_);
    for (Time at : sounds_) {
      if (at >= from) return at;
    }
    return std::nullopt;
  }

 private:
  void watch(const std::filesystem::path& file) {
    std::FILE* in = nullptr;
    char buffer[64 * 1024];
    while (!stopping_) {
      if (!in) in = std::fopen(file.c_str(), "rb");
      bool sound = false;
      if (in) {
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
          for (std::size_t i = 0; i < got && !sound; ++i) sound = buffer[i] != 0;
        }
        std::clearerr(in);
      }
      if (sound) {
        const Time now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        sounds_.push_back(now);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (in) std::fclose(in);
  }

  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Time> sounds_;
};

}  // namespace talvane::bench
