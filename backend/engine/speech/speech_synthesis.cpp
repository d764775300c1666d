/*
 * Turns text into speech through Cartesia or ElevenLabs and plays it on the configured output
 * device. create picks the provider once and reads the device's rate and channels, and request_for
 * builds each provider's HTTP request. stream plays audio while the response is still arriving,
 * opening the device when the headers come. whole fetches the complete audio for the caller to
 * play through play_pcm_bytes. The awaitable wrappers run these blocking calls on worker_. stop
 * cancels the shared cancel_ token and aborts every output registered in playing_ under
 * outputs_mutex_.
 */
#include "backend/engine/speech/speech_synthesis.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/console.h"
#include "backend/engine/audio/audio_devices.h"
#include "backend/engine/loop/blocking_call.h"
#include "backend/engine/core/engine_trace.h"
#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

// This limit bounds connecting and each single read, not the whole transfer, so a streamed reply
// can run past 30 s while bytes keep coming.
constexpr auto kProviderTimeout = std::chrono::seconds(30);
// An error answer's body is kept for the message up to this size.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

long elapsed_ms(SteadyClock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

}  // namespace

// Keeps only the characters decode_utf8 marks valid and drops the bytes of invalid ones, so an
// error body with broken UTF-8 still yields message text.
std::string utf8_body_text(std::string_view body) {
  std::string text;
  while (!body.empty()) {
    DecodedChar decoded = decode_utf8(body);
    if (decoded.valid) text.append(body.substr(0, decoded.length));
    body.remove_prefix(decoded.length);
  }
  return text;
}

OpenAITTS::OpenAITTS(std::shared_ptr<Settings> settings, boost::asio::any_io_executor worker,
                     std::shared_ptr<net::ConnectionPool> pool)
    : settings_(std::move(settings)),
      worker_(std::move(worker)),
      client_(net::HttpClientOptions{std::move(pool), ""}) {}

Result<std::unique_ptr<OpenAITTS>> OpenAITTS::create(std::shared_ptr<Settings> settings,
                                                     boost::asio::any_io_executor worker,
                                                     std::shared_ptr<net::ConnectionPool> pool) {
  const auto started = SteadyClock::now();
  const Settings& s = *settings;
  engine_perf_trace("tts_init_start", std::nullopt,
                    {{"has_openai_key", !s.api_key.empty()},
                     {"has_cartesia_key", !s.cartesia_api_key.empty()},
                     {"has_elevenlabs_key", !s.elevenlabs_api_key.empty()},
                     {"has_voice_id", !s.cartesia_voice_id.empty()}});
  std::unique_ptr<OpenAITTS> tts(new OpenAITTS(settings, std::move(worker), std::move(pool)));
  // Cartesia wins when both providers are configured; ElevenLabs then serves only as the fallback
  // in the synthesis calls.
  if (!s.cartesia_api_key.empty() && !s.cartesia_voice_id.empty()) {
    tts->voice_provider_ = "cartesia";
    console_line("STREAMING TTS VOICE -> Personal / Cartesia voice_id=" + s.cartesia_voice_id +
                 " model=" + s.cartesia_model);
  } else if (tts->has_elevenlabs()) {
    tts->voice_provider_ = "elevenlabs";
    console_line("STREAMING TTS VOICE -> Personal / ElevenLabs voice_id=" + s.elevenlabs_voice_id +
                 " model=" + s.elevenlabs_model);
  } else {
    return Error{std::string(kPersonalVoiceMissing)};
  }
  console_line("STREAMING OUTPUT -> " +
               (s.output_device ? device_ref_text(*s.output_device) : std::string("default")));
  // A failed query is logged but is not fatal. The stored rate and channels keep the values the
  // object was built with, and stream uses the provider rate when the stored rate is not positive.
  auto info = query_output_device(s.output_device);
  if (info) {
    console_line("STREAMING OUTPUT INFO -> " + info->description);
    tts->output_sample_rate_ = info->sample_rate;
    tts->output_channels_ = info->channels;
  } else {
    console_line("STREAMING OUTPUT INFO ERROR -> " + info.error());
  }
  engine_perf_trace(
      "tts_init_done", started,
      {{"output_rate", tts->output_sample_rate_}, {"output_channels", tts->output_channels_}});
  return tts;
}

bool OpenAITTS::has_elevenlabs() const {
  return !settings_->elevenlabs_api_key.empty() && !settings_->elevenlabs_voice_id.empty();
}

net::HttpRequest OpenAITTS::request_for(Provider provider, const std::string& text,
                                        bool streaming) const {
  const Settings& s = *settings_;
  net::HttpRequest request;
  request.method = net::Method::kPost;
  request.connect_timeout = kProviderTimeout;
  // Each read may take up to the limit; the whole exchange has none.
  request.timeout = std::chrono::milliseconds(0);
  request.read_timeout = kProviderTimeout;
  nlohmann::ordered_json body;
  if (provider == Provider::kCartesia) {
    request.url = provider_url(s.cartesia_api_url, "/tts/bytes");
    request.headers = {{"Authorization", "Bearer " + s.cartesia_api_key},
                       {"Cartesia-Version", s.cartesia_version},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/octet-stream"}};
    // Cartesia is asked for raw 32-bit float PCM at 24000 Hz, which whole converts to 16-bit. The
    // language defaults to "en" when no target language is set.
    body = {{"model_id", s.cartesia_model},
            {"transcript", text},
            {"voice", {{"mode", "id"}, {"id", s.cartesia_voice_id}}},
            {"output_format",
             {{"container", "raw"}, {"encoding", "pcm_f32le"}, {"sample_rate", 24000}}},
            {"language", s.target_lang.empty() ? std::string("en") : s.target_lang},
            {"save", false}};
  } else {
    // The voice id sits in the path, and only the streaming request takes the /stream suffix. Both
    // forms ask for 16-bit PCM at 24000 Hz.
    request.url = provider_url(s.elevenlabs_api_url, "/v1/text-to-speech/") +
                  s.elevenlabs_voice_id + (streaming ? "/stream" : "") + "?output_format=pcm_24000";
    request.headers = {{"xi-api-key", s.elevenlabs_api_key},
                       {"Content-Type", "application/json"},
                       {"Accept", "audio/pcm"}};
    body = {{"text", text},
            {"model_id", s.elevenlabs_model},
            {"voice_settings",
             {{"stability", 0.55},
              {"similarity_boost", 0.8},
              {"style", 0.0},
              {"use_speaker_boost", true}}}};
  }
  // The replace handler substitutes invalid UTF-8 in the text instead of throwing, so a malformed
  // string still produces a request body.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return request;
}

// The device is opened before the mutex is taken, so stop is not held up by a slow open.
// Registering the output lets stop abort it. If stop already ran, the call fails and the output is
// not registered.
Result<std::unique_ptr<AudioOutput>> OpenAITTS::open_output(int rate, int channels) {
  auto output = AudioOutput::open(settings_->output_device, rate, channels);
  if (!output) return output;
  std::lock_guard lock(outputs_mutex_);
  if (stopped_) return Error{"Playback was stopped"};
  playing_.push_back(output->get());
  return output;
}

void OpenAITTS::release_output(AudioOutput* output) {
  std::lock_guard lock(outputs_mutex_);
  std::erase(playing_, output);
}

Status OpenAITTS::stream(Provider provider, const std::string& text) {
  const bool cartesia = provider == Provider::kCartesia;
  const auto started = SteadyClock::now();
  // Cartesia's events lead with the provider; ElevenLabs' carry none.
  auto fields = [cartesia](std::vector<PerfField> rest) {
    if (cartesia) rest.insert(rest.begin(), PerfField("provider", "cartesia"));
    return rest;
  };
  engine_perf_trace("tts_request_start", std::nullopt,
                    fields({{"chars", static_cast<long>(utf8_length(text))},
                            {"voice_id", cartesia ? !settings_->cartesia_voice_id.empty()
                                                  : !settings_->elevenlabs_voice_id.empty()}}));
  // A non-positive stored rate means the device query gave nothing, so the provider's rate is used
  // instead.
  const int rate = output_sample_rate_ > 0 ? output_sample_rate_ : kProviderSampleRate;
  StreamDecoder decoder(cartesia, rate, output_channels_);
  std::unique_ptr<AudioOutput> output;
  std::optional<std::string> playback_error;
  std::string error_body;
  long total_bytes = 0;
  long first_byte_ms = -1;
  long first_write_ms = -1;

  net::HttpRequest request = request_for(provider, text, /*streaming=*/true);
  // The device opens while the provider is still making the first audio, not after it arrives.
  request.on_headers = [&](const net::HttpResponse& head) {
    engine_perf_trace("tts_headers_received", started, fields({{"status", head.status}}));
    // An error status opens no device, so the body can be collected as error text. A failed open
    // records its message, which is reported ahead of the response's own result.
    if (head.status >= 400) return true;
    auto opened = open_output(rate, output_channels_);
    if (!opened) {
      playback_error = opened.error();
      return false;
    }
    output = std::move(*opened);
    return true;
  };
  request.on_body = [&](const net::HttpResponse& head, std::string_view chunk) {
    if (head.status >= 400) {
      // At most kMaxErrorBody bytes are kept: with 64000 bytes already held, a 2000-byte chunk
      // adds only 1536.
      error_body.append(
          chunk.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_body.size())));
      return true;
    }
    while (!chunk.empty()) {
      // Audio is decoded in pieces of at most kMaxReadBytes, and a piece that yields no frames
      // causes no write.
      const std::string_view read = chunk.substr(0, kMaxReadBytes);
      chunk.remove_prefix(read.size());
      total_bytes += static_cast<long>(read.size());
      if (first_byte_ms < 0) {
        first_byte_ms = elapsed_ms(started);
        engine_perf_trace("tts_first_audio_byte", started,
                          fields({{"bytes", static_cast<long>(read.size())}}));
      }
      const Samples frames = decoder.decode(read);
      if (frames.empty()) continue;
      // This write blocks while the device is full. It fails once stop aborts the output, which
      // records playback_error and ends the chunk.
      if (auto written = output->write(frames); !written) {
        playback_error = written.error();
        return false;
      }
      if (first_write_ms < 0) {
        first_write_ms = elapsed_ms(started);
        engine_perf_trace("tts_first_playback_write", started,
                          fields({{"samples", static_cast<long>(frames.size())}}));
      }
    }
    return true;
  };
  Result<net::HttpResponse> response = client_.send(request, cancel_);
  Status finished = ok_status();
  // Once opened, the output is finished and unregistered before any result is returned.
  if (output) {
    finished = output->finish();
    release_output(output.get());
  }
  // Errors are reported in this order: a playback failure, the transport error, an HTTP error
  // status with its collected body, then a finish failure. A device failure therefore wins even
  // when the HTTP exchange succeeded.
  if (playback_error) return Error{*playback_error};
  if (!response) return Error{response.error()};
  if (response->status >= 400) {
    return Error{std::string(cartesia ? "Cartesia TTS failed: HTTP "
                                      : "ElevenLabs streaming TTS failed: HTTP ") +
                 std::to_string(response->status) + ": " + utf8_body_text(error_body)};
  }
  if (!finished) return finished;
  engine_perf_trace("tts_stream_done", started,
                    fields({{"bytes", total_bytes},
                            {"first_byte_ms", first_byte_ms},
                            {"first_write_ms", first_write_ms}}));
  return ok_status();
}

Result<std::string> OpenAITTS::whole(Provider provider, const std::string& text) {
  const bool cartesia = provider == Provider::kCartesia;
  Result<net::HttpResponse> response =
      client_.send(request_for(provider, text, /*streaming=*/false), cancel_);
  if (!response) return Error{response.error()};
  if (response->status >= 400) {
    return Error{
        std::string(cartesia ? "Cartesia TTS failed: HTTP " : "ElevenLabs TTS failed: HTTP ") +
        std::to_string(response->status) + ": " + utf8_body_text(response->body)};
  }
  if (cartesia) return pcm_f32le_to_s16le(response->body);
  return std::move(response->body);
}

// When Cartesia fails and ElevenLabs is configured, the whole text is streamed again with
// ElevenLabs. Each failure is logged, and false tells the caller that nothing was played
// successfully.
bool OpenAITTS::synthesize_and_play_now(const std::string& text) {
  if (voice_provider_ == "cartesia") {
    Status streamed = stream(Provider::kCartesia, text);
    if (streamed) return true;
    console_line("CARTESIA STREAMING FALLBACK -> " + streamed.error());
    if (!has_elevenlabs()) return false;
    Status fallback = stream(Provider::kElevenLabs, text);
    if (fallback) return true;
    console_line("ELEVENLABS LEGACY STREAMING FALLBACK -> " + fallback.error());
    return false;
  }
  Status streamed = stream(Provider::kElevenLabs, text);
  if (streamed) return true;
  console_line("ELEVENLABS STREAMING FALLBACK -> " + streamed.error());
  return false;
}

Result<std::string> OpenAITTS::synthesize_now(const std::string& text) {
  if (voice_provider_ != "cartesia") return whole(Provider::kElevenLabs, text);
  Result<std::string> audio = whole(Provider::kCartesia, text);
  if (audio) return audio;
  console_line("CARTESIA SYNTH FALLBACK -> " + audio.error());
  // Without ElevenLabs, the Cartesia error is returned unchanged.
  if (!has_elevenlabs()) return audio;
  return whole(Provider::kElevenLabs, text);
}

boost::asio::awaitable<bool> OpenAITTS::synthesize_and_play(const std::string& text) {
  // The blocking call runs on worker_, so the awaiting loop keeps running while the network and
  // the device wait. text is captured by reference and must outlive the call.
  auto call = [this, &text] { return synthesize_and_play_now(text); };
  co_return co_await run_blocking(worker_, call);
}

boost::asio::awaitable<Result<std::string>> OpenAITTS::synthesize(const std::string& text) {
  auto call = [this, &text] { return synthesize_now(text); };
  co_return co_await run_blocking(worker_, call);
}

Status OpenAITTS::play_pcm_bytes(std::string_view pcm, int sample_rate) {
  const Samples samples = s16le_samples(pcm);
  if (samples.empty()) return ok_status();
  // Audio is played at the device rate when it is known, else at the input's own rate. Empty input
  // returned earlier without opening the device.
  const int rate = output_sample_rate_ > 0 ? output_sample_rate_ : sample_rate;
  const Samples frames = prepare_output_samples(samples, sample_rate, rate, output_channels_);
  auto output = open_output(rate, output_channels_);
  if (!output) return Error{output.error()};
  Status written = (*output)->write(frames);
  // finish runs even after a failed write, and the write error is reported ahead of the finish
  // error.
  Status finished = (*output)->finish();
  release_output(output->get());
  if (!written) return written;
  return finished;
}

void OpenAITTS::stop() {
  // The HTTP cancel comes first, then every registered output is aborted under the mutex, and
  // abort failures are only logged. Setting stopped_ makes every later open_output fail.
  cancel_.cancel();
  std::lock_guard lock(outputs_mutex_);
  stopped_ = true;
  for (AudioOutput* output : playing_) {
    if (Status aborted = output->abort(); !aborted) {
      console_line("STREAMING OUTPUT STOP WARN -> " + aborted.error());
    }
  }
}

}  // namespace talvane::engine
