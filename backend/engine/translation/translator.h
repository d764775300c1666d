#pragma once
// The translator: one segment at a time to the language model (the Responses API), with the
// words said just before it and the last translations as context; each success goes to the
// translation log and the histories. The model call blocks, so it runs on a worker and is
// cancelled the moment the session stops.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/translation_log.h"
#include "backend/net/cancel_token.h"
#include "backend/net/http_client.h"

namespace talvane::engine {

// The text of every "output_text" part of a Responses API answer, concatenated; an error when
// the body is not a JSON object.
Result<std::string> response_output_text(std::string_view body);

class Translator {
 public:
  static constexpr std::size_t kHistoryKept = 20;

  // `worker` runs the model calls; `pool` shares connections with the rest of the service.
  Translator(std::shared_ptr<Settings> settings, boost::asio::any_io_executor worker,
             const Clock& clock = system_clock(),
             std::shared_ptr<net::ConnectionPool> pool = nullptr);

  // The normalised translation of `source_chunk` (possibly empty), or the model call's error.
  // One call at a time, from the session's event loop; await it at once (the texts are read
  // while it runs). References, not copies: g++ 12 may destroy by-value arguments of a co_await
  // expression twice.
  boost::asio::awaitable<Result<std::string>> translate(const std::string& source_chunk,
                                                        const std::string& source_context = {});

  // A copy of the log, oldest first; any thread.
  std::vector<TranslationLogEntry> get_translation_log() const { return log_.entries(); }

  // Cancels the model call in flight and every later one. Any thread.
  void stop() { cancel_.cancel(); }

  const std::deque<std::string>& source_history() const { return source_history_; }
  const std::deque<std::string>& translation_history() const { return translation_history_; }

 private:
  Result<std::string> call_model(const std::string& prompt) const;

  std::shared_ptr<Settings> settings_;
  boost::asio::any_io_executor worker_;
  net::HttpClient client_;
  net::CancelToken cancel_;
  TranslationLog log_;
  std::deque<std::string> source_history_;
  std::deque<std::string> translation_history_;
};

}  // namespace talvane::engine
