/*
 * Opens one websocket to the transcription service, sends it microphone blocks, and turns its
 * recognition results into transcript snapshots. A shared Core holds all connection state. The
 * first next_snapshot() opens it and spawns the audio sender and keep-alive as coroutines on the
 * executor, then each call reads messages until one yields a snapshot. stop() may come from any
 * thread: it sets an atomic flag and posts interrupt() to the executor, which cancels the socket,
 * the keep-alive timer and the descriptor wait. Every way out of next_snapshot() goes through
 * finish(), which waits for both spawned tasks before closing the socket.
 */
#include "backend/engine/transcription/deepgram_transcriber.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "backend/certs/talvane_certs.h"
#include "common/bounded_json.h"
#include "common/console.h"
#include "common/env.h"
#include "backend/engine/core/engine_trace.h"
#include "backend/net/websocket_client.h"

namespace talvane::engine {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The keep-alive goes out every five seconds while the stream runs, whether or not audio is
// flowing.
constexpr auto kKeepAliveInterval = std::chrono::seconds(5);
// Bounds the connect handshake; a slower handshake fails open() with "Deepgram connection failed:
// ".
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// How long finish() lets the sender and keep-alive end on their own before it cancels the client,
// and the gap between later rechecks.
constexpr auto kTaskWindDown = std::chrono::seconds(1);
// With debug_audio set, the running byte count is printed at most once per this interval.
constexpr auto kAudioLogInterval = std::chrono::seconds(2);
constexpr char kKeepAliveMessage[] = R"({"type": "KeepAlive"})";

// Keeps letters, digits and "-_.~", turns a space into '+', and writes every other byte as '%'
// plus two uppercase hex digits; "nova 3" becomes "nova+3" and "zh-CN&x" becomes "zh-CN%26x".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble, then low nibble: '&' is 0x26, giving "%26".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string deepgram_language(const std::string& source_lang) {
  return is_automatic_language(source_lang) ? "multi" : source_lang;
}

std::string deepgram_listen_url(const Settings& settings) {
  // A fixed array rather than a map, so the parameters always appear in this order.
  const std::pair<const char*, std::string> query[] = {
      {"model", settings.deepgram_model},
      {"encoding", "linear16"},
      {"sample_rate", std::to_string(settings.sample_rate)},
      {"channels", std::to_string(settings.channels)},
      {"interim_results", "true"},
      {"endpointing", settings.deepgram_endpointing},
      {"smart_format", "false"},
      {"punctuate", "true"},
      {"language", deepgram_language(settings.source_lang)},
  };
  std::string url = provider_url(settings.deepgram_api_url, "/v1/listen");
  // The first parameter follows '?' and every later one follows '&'.
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += name;
    url += '=';
    url += form_encode(value);
    separator = '&';
  }
  return url;
}

// Everything a connection owns, shared with the handlers that stop() posts so that they never
// outlive it.
struct DeepgramTranscriber::Core {
  // Both timers are bound to the connection's executor, so their waits and cancels all run there.
  Core(std::shared_ptr<Settings> settings, MicStream& mic, asio::any_io_executor executor)
      : settings(std::move(settings)),
        mic(mic),
        executor(executor),
        keep_alive_timer(executor),
        tasks_done(executor) {}

  std::shared_ptr<Settings> settings;
  // Held by reference: the MicStream must outlive every task that holds this Core.
  MicStream& mic;
  asio::any_io_executor executor;
  // Declared before client, so it is destroyed after the client that was built on it.
  std::optional<asio::ssl::context> tls;
  std::unique_ptr<net::WebsocketClient> client;
  // Owns a duplicate of the microphone's readiness descriptor, so closing it in finish() leaves
  // the microphone's own descriptor open.
  std::optional<asio::posix::stream_descriptor> block_ready;
  asio::steady_timer keep_alive_timer;
  // Never armed to fire on purpose; each ending task cancels it to wake the wait in finish().
  asio::steady_timer tasks_done;
  int tasks_running = 0;
  // Atomic because stop() writes it from other threads; every other field is touched only on the
  // executor.
  std::atomic<bool> stop_requested{false};
  bool opened = false;
  bool finished = false;
  bool first_result_seen = false;
  bool first_final_seen = false;
  Clock::time_point opened_at;
  TranscriptState state;

  // Wakes everything that waits: the reader, the audio sender and the keep-alive.
  void interrupt() {
    stop_requested = true;
    // The client is still null when a stop comes before open() has built it.
    if (client) client->cancel();
    keep_alive_timer.cancel();
    if (block_ready) {
      error_code ignored;
      block_ready->cancel(ignored);
    }
  }

  // Counts the task, and the completion handler holds self so the Core lives until the task ends;
  // the handler ignores any exception, lowers the count and wakes finish().
  void spawn(asio::awaitable<void> task, const std::shared_ptr<Core>& self) {
    ++tasks_running;
    asio::co_spawn(executor, std::move(task), [self](std::exception_ptr) {
      --self->tasks_running;
      self->tasks_done.cancel();
    });
  }

  asio::awaitable<Status> open(const std::shared_ptr<Core>& self) {
    const Settings& s = *settings;
    // Either credential is enough; with neither, open() fails before any network work.
    if (s.deepgram_api_key.empty() && s.deepgram_access_token.empty()) {
      co_return Error{std::string(kDeepgramCredentialsMissing)};
    }
    const std::string url = deepgram_listen_url(s);
    console_line("DEEPGRAM CONFIG -> model=" + s.deepgram_model +
                 " language=" + deepgram_language(s.source_lang) + " sample_rate=" +
                 std::to_string(s.sample_rate) + " chunk_ms=" + std::to_string(s.chunk_ms) +
                 " endpointing=" + s.deepgram_endpointing);
    auto target = net::parse_websocket_url(url);
    if (!target) co_return Error{target.error()};
    // An access token wins when both are set, sent under "Bearer"; an API key alone goes under
    // "Token".
    const std::string authorization = s.deepgram_access_token.empty()
                                          ? "Token " + s.deepgram_api_key
                                          : "Bearer " + s.deepgram_access_token;
    tls.emplace(certs::default_ssl_context());
    client = std::make_unique<net::WebsocketClient>(executor, *tls);
    // The start point for the first-result and first-final traces.
    opened_at = Clock::now();
    // Named, not temporary: g++ 12 may destroy a temporary argument of co_await twice.
    const net::Headers headers = {{"Authorization", authorization}};
    Status connected = co_await client->connect(*target, headers, kConnectTimeout);
    if (!connected) co_return Error{"Deepgram connection failed: " + connected.error()};
    // A stop during the handshake returns success without spawning tasks; the read loop then sees
    // the flag and finishes.
    if (stop_requested) co_return ok_status();
    // Duplicated so the stream_descriptor below owns and closes its own copy.
    int fd = ::dup(mic.block_ready_fd());
    if (fd < 0) co_return Error{"Deepgram audio sender could not watch the microphone"};
    block_ready.emplace(executor, fd);
    spawn(send_audio(), self);
    spawn(keep_alive(), self);
    co_return ok_status();
  }

  asio::awaitable<void> send_audio() {
    std::uint64_t bytes_sent = 0;
    auto last_log = Clock::now();
    // Every block waiting goes up as one message; the buffer is reused from wake-up to wake-up.
    AudioBlock blocks;
    while (!stop_requested) {
      for (blocks.clear(); mic.take_blocks(blocks) > 0; blocks.clear()) {
        if (stop_requested) co_return;
        std::string_view bytes(reinterpret_cast<const char*>(blocks.data()), blocks.size());
        Status sent = co_await client->write(false, bytes);
        // A failed write ends the sender without reporting; errors reach the caller only through
        // next_snapshot().
        if (!sent) co_return;
        bytes_sent += blocks.size();
        // Logs at most once per kAudioLogInterval, using the byte total sent so far.
        if (settings->debug_audio && Clock::now() - last_log >= kAudioLogInterval) {
          last_log = Clock::now();
          console_line("DEEPGRAM AUDIO SENT -> bytes=" + std::to_string(bytes_sent));
        }
      }
      // A stopped microphone has nothing more to give, and its descriptor stays readable.
      if (mic.stopped()) co_return;
      // Sleeps until the microphone signals new blocks; a cancel from interrupt() or finish() sets
      // ec and ends the sender.
      error_code ec;
      co_await block_ready->async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::awaitable<void> keep_alive() {
    while (!stop_requested) {
      keep_alive_timer.expires_after(kKeepAliveInterval);
      error_code ec;
      co_await keep_alive_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // A cancel from interrupt() or finish() lands here as an error code, or the flag is already
      // set.
      if (ec || stop_requested) co_return;
      const std::string_view message = kKeepAliveMessage;
      Status sent = co_await client->write(true, message);
      if (!sent) co_return;
    }
  }

  // Ends the connection: stops and awaits the sender and the keep-alive, then closes.
  asio::awaitable<void> finish() {
    // Runs once; the flag also makes every later next_snapshot() return none.
    if (finished) co_return;
    finished = true;
    // Set here too, because finish() is also reached on errors where no stop was asked for.
    stop_requested = true;
    keep_alive_timer.cancel();
    if (block_ready) {
      error_code ignored;
      block_ready->cancel(ignored);
    }
    // A send stuck on a peer that stopped reading is cut off after a moment.
    const auto give_up_at = Clock::now() + kTaskWindDown;
    // The first wait lasts until give_up_at, and an ending task wakes it early. If tasks still run
    // after that, the client is cancelled to free a stuck write, and the count is rechecked each
    // second. Finishing at t with both tasks done by t+0.2 s returns at t+0.2 s; with a stuck
    // write the cancel comes at t+1 s.
    while (tasks_running > 0) {
      const bool late = Clock::now() >= give_up_at;
      if (late && client) client->cancel();
      tasks_done.expires_at(late ? Clock::now() + kTaskWindDown : give_up_at);
      error_code ignored;
      co_await tasks_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Closed only after both tasks have ended, so no write overlaps the close.
    if (client) co_await client->close();
    if (block_ready) {
      error_code ignored;
      block_ready->close(ignored);
    }
  }

  // Each of the two traces fires once per connection, measured from opened_at.
  void trace_first(const RecognitionResult& result) {
    if (!first_result_seen) {
      first_result_seen = true;
      engine_perf_trace("deepgram_first_result", opened_at, {{"is_final", result.is_final}});
    }
    if (result.is_final && !first_final_seen) {
      first_final_seen = true;
      engine_perf_trace("deepgram_first_final", opened_at,
                        {{"words", static_cast<long>(result.words.size())}});
    }
  }
};

DeepgramTranscriber::DeepgramTranscriber(std::shared_ptr<Settings> settings, MicStream& mic,
                                         asio::any_io_executor executor)
    : core_(std::make_shared<Core>(std::move(settings), mic, std::move(executor))) {}

DeepgramTranscriber::~DeepgramTranscriber() = default;

void DeepgramTranscriber::stop() {
  // Set at once so a next_snapshot() already running sees it even before the posted interrupt()
  // runs.
  core_->stop_requested = true;
  // The lambda holds its own copy of core_, so the Core lives until the posted call has run.
  asio::post(core_->executor, [core = core_] { core->interrupt(); });
}

asio::awaitable<Result<std::optional<TranscriptSnapshot>>> DeepgramTranscriber::next_snapshot() {
  // A local owner keeps the Core alive across every suspension in this coroutine.
  std::shared_ptr<Core> core = core_;
  using Item = Result<std::optional<TranscriptSnapshot>>;
  if (core->finished) co_return Item(std::nullopt);
  if (!core->opened) {
    // Marked before awaiting open() so the connection is opened at most once.
    core->opened = true;
    Status opened = co_await core->open(core);
    if (!opened) {
      // Read before finish(), which sets stop_requested unconditionally and would hide whether a
      // stop caused the failure.
      const bool stopping = core->stop_requested;
      co_await core->finish();
      // A stop during the handshake ends the stream quietly, like a stop at any other time.
      if (stopping) co_return Item(std::nullopt);
      co_return Item(Error{opened.error()});
    }
  }
  for (;;) {
    if (core->stop_requested) {
      co_await core->finish();
      co_return Item(std::nullopt);
    }
    net::WebsocketEnd end;
    // On failure, end records whether the peer closed and with what code and reason.
    Result<net::WebsocketMessage> message = co_await core->client->read(end);
    const auto received = std::chrono::steady_clock::now();
    if (!message || core->stop_requested) {
      // Captured before finish() for the same reason as after open().
      const bool stopping = core->stop_requested;
      co_await core->finish();
      if (end.closed_by_peer) {
        // 1000 (normal closure), 1001 (going away) and 0 end the stream without an error; any
        // other code, such as 1011, is an error.
        if (end.close_code == 1000 || end.close_code == 1001 || end.close_code == 0) {
          co_return Item(std::nullopt);
        }
        std::string text = "Deepgram closed the connection: code " + std::to_string(end.close_code);
        // The reason goes in parentheses: "code 1011 (NET-0001)".
        if (!end.reason.empty()) text += " (" + end.reason + ")";
        co_return Item(Error{std::move(text)});
      }
      // Our own stop cuts a read short; that is the end, not a failure.
      if (message || stopping) co_return Item(std::nullopt);
      co_return Item(Error{"Deepgram connection failed: " + message.error()});
    }
    nlohmann::json parsed = parse_json_bounded(message->data);
    // A message that does not parse ends the whole stream with an error, after the tasks are wound
    // down.
    if (parsed.is_discarded()) {
      co_await core->finish();
      co_return Item(Error{"Deepgram sent a message that is not valid JSON"});
    }
    std::optional<RecognitionResult> result = read_recognition_result(parsed);
    // Messages that read_recognition_result rejects are skipped, and reading goes on.
    if (!result) continue;
    if (!result->has_words) {
      if (core->settings->debug_audio) {
        std::string text = normalize_text(result->transcript);
        if (!text.empty()) console_line("DEEPGRAM TRANSCRIPT WITHOUT WORDS -> " + text);
      }
      continue;
    }
    // An empty word list is skipped before tracing, so the first-result trace marks a result with
    // words.
    if (result->words.empty()) continue;
    core->trace_first(*result);
    if (result->is_final) {
      engine_perf_trace("transcript_final", std::nullopt,
                        {{"words", static_cast<long>(result->words.size())},
                         {"audio_end", result->words.back().end},
                         clock_field(received)});
    }
    // No snapshot from this result means reading goes on; a snapshot returns with the connection
    // left open for the next call.
    std::optional<TranscriptSnapshot> snapshot = core->state.apply(*result);
    if (snapshot) co_return Item(std::move(snapshot));
  }
}

}  // namespace talvane::engine
