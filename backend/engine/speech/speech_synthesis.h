#pragma once
// Speaks the translations in the user's personal voice: Cartesia first, ElevenLabs as the
// fallback (or as the provider when only its pair is configured). Streaming plays each read as it
// arrives; whole-utterance synthesis hands the audio back for ordered playback. All network and
// device work blocks and runs on the worker executor given at construction.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "backend/engine/speech/audio_output.h"
#include "backend/engine/core/pcm_convert.h"
#include "backend/engine/core/settings.h"
#include "backend/net/cancel_token.h"
#include "backend/net/http_client.h"

namespace talvane::engine {

inline constexpr char kPersonalVoiceMissing[] =
    "Personal voice requires CARTESIA_API_KEY and CARTESIA_VOICE_ID";
inline constexpr std::size_t kMaxReadBytes = 4096;

// The response body as text with bytes that are not UTF-8 dropped.
std::string utf8_body_text(std::string_view body);

class OpenAITTS {
 public:
  // Chooses the provider and reads the output device's format; fails with kPersonalVoiceMissing.
  static Result<std::unique_ptr<OpenAITTS>> create(
      std::shared_ptr<Settings> settings, boost::asio::any_io_executor worker,
      std::shared_ptr<net::ConnectionPool> pool = nullptr);

  // Streams the utterance to the output; false when streaming failed on every provider tried.
  boost::asio::awaitable<bool> synthesize_and_play(const std::string& text);
  // The whole utterance, 16-bit mono at 24000 Hz, or the last provider's error.
  boost::asio::awaitable<Result<std::string>> synthesize(const std::string& text);

  // The same, blocking.
  bool synthesize_and_play_now(const std::string& text);
  Result<std::string> synthesize_now(const std::string& text);

  // Plays a whole 16-bit mono buffer and returns when it has played; blocking.
  Status play_pcm_bytes(std::string_view pcm, int sample_rate = kProviderSampleRate);

  // Stops playback in progress. Any thread.
  void stop();

  const std::string& voice_provider() const { return voice_provider_; }
  int output_sample_rate() const { return output_sample_rate_; }
  int output_channels() const { return output_channels_; }

 private:
  OpenAITTS(std::shared_ptr<Settings> settings, boost::asio::any_io_executor worker,
            std::shared_ptr<net::ConnectionPool> pool);

  enum class Provider { kCartesia, kElevenLabs };
  bool has_elevenlabs() const;
  net::HttpRequest request_for(Provider provider, const std::string& text, bool streaming) const;
  Status stream(Provider provider, const std::string& text);
  Result<std::string> whole(Provider provider, const std::string& text);
  Result<std::unique_ptr<AudioOutput>> open_output(int rate, int channels);
  void release_output(AudioOutput* output);

  std::shared_ptr<Settings> settings_;
  boost::asio::any_io_executor worker_;
  net::HttpClient client_;
  net::CancelToken cancel_;
  std::string voice_provider_;
  int output_sample_rate_ = 48000;
  int output_channels_ = 2;

  std::mutex outputs_mutex_;
  std::vector<AudioOutput*> playing_;  // for stop()
  bool stopped_ = false;
};

}  // namespace talvane::engine
