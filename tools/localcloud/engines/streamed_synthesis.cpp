/*
 * Runs a synthesiser on its own thread and hands the encoded audio to the caller in chunks of a
 * fixed size. The worker's sink encodes each piece, appends it to pending_ under the mutex and
 * signals; next waits for a full chunk or the end. start blocks until the first audio or the end,
 * so a failure before any audio is returned as an error. The destructor sets abandoned_, so the
 * sink asks the engine to stop, and then joins the thread.
 */
#include "tools/localcloud/engines/streamed_synthesis.h"

#include <algorithm>

namespace talvane::localcloud {

Result<std::shared_ptr<StreamedSynthesis>> StreamedSynthesis::start(Synthesiser& synthesiser,
                                                                    SpeechRequest request,
                                                                    SampleEncoder encode,
                                                                    std::size_t chunk_bytes) {
  std::shared_ptr<StreamedSynthesis> stream(
      new StreamedSynthesis(std::move(encode), std::max<std::size_t>(chunk_bytes, 1)));
  auto* self = stream.get();
  // The destructor joins the worker before any member goes away, so the raw pointer stays valid;
  // the synthesiser, taken by reference, must outlive the stream.
  stream->thread_ = std::thread([self, &synthesiser, request = std::move(request)] {
    self->run(synthesiser, request);
  });
  std::unique_lock lock(stream->mutex_);
  stream->changed_.wait(lock, [&] { return stream->finished_ || !stream->pending_.empty(); });
  // An error after some audio has arrived is not returned here.
  if (stream->pending_.empty() && stream->error_) return Error{*stream->error_};
  return stream;
}

StreamedSynthesis::~StreamedSynthesis() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void StreamedSynthesis::run(Synthesiser& synthesiser, const SpeechRequest& request) {
  auto done = synthesiser.synthesise_stream(request, [this](std::vector<float> samples) {
    // Encoding happens outside the lock, so it does not hold up next.
    std::string bytes = encode_(samples);
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;  // nobody listens any more: stop the engine
    pending_ += bytes;
    changed_.notify_all();
    return true;
  });
  std::lock_guard lock(mutex_);
  if (!done) error_ = done.error();
  finished_ = true;
  changed_.notify_all();
}

std::optional<std::string> StreamedSynthesis::next() {
  std::unique_lock lock(mutex_);
  // The last chunk may be short. With 4096-byte chunks and 10000 bytes when the worker finishes,
  // next returns 4096, 4096 and 1808 bytes, then nullopt.
  changed_.wait(lock, [this] { return finished_ || pending_.size() >= chunk_bytes_; });
  if (pending_.empty()) return std::nullopt;
  std::size_t size = std::min(chunk_bytes_, pending_.size());
  std::string chunk = pending_.substr(0, size);
  pending_.erase(0, size);
  return chunk;
}

}  // namespace talvane::localcloud
