#pragma once
// Captured audio blocks on their way from the audio thread to the reader: a fixed ring of slots
// allocated up front, filled by one writer without locks, waits or allocation, and emptied by one
// reader at a time. The writer also writes one byte into a pipe once `blocks_per_wake` blocks
// wait, so a reader can sleep until blocks may be there: with a time-out here, or by watching
// ready_fd() on an event loop. Waking for two blocks at a time halves the reader's wake-ups, and a
// block then waits at most one further block.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace talvane::engine {

using AudioBlock = std::vector<std::uint8_t>;

class BlockQueue {
 public:
  // Room for `capacity` blocks of at most `max_block_bytes` each. Throws std::system_error when
  // the wake-up pipe cannot be made.
  BlockQueue(std::size_t capacity, std::size_t max_block_bytes, std::size_t blocks_per_wake = 1);
  ~BlockQueue();
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  // The one writer. Copies the block in; false, and the block is dropped, when the queue is full
  // or the block is larger than a slot. Never blocks.
  bool try_push(const std::uint8_t* data, std::size_t size) noexcept;

  // The oldest block, or none when empty.
  std::optional<AudioBlock> try_pop();
  // Appends every waiting block to `out`, oldest first; how many there were.
  std::size_t pop_all(AudioBlock& out);
  // Sleeps until a block may be waiting, wake() is called, or the time-out passes. Call it only
  // after try_pop() came back empty; it may return early without a block.
  void wait_for(std::chrono::milliseconds timeout) const;
  // Ends a wait now.
  void wake() noexcept;
  // Drops every queued block.
  void clear();

  std::size_t size() const noexcept;
  std::size_t capacity() const noexcept { return capacity_; }
  // Readable when a block may be waiting; after it turns readable call try_pop() until empty.
  int ready_fd() const noexcept { return pipe_read_; }

 private:
  void drain_pipe() const noexcept;

  const std::size_t capacity_;
  const std::size_t slot_bytes_;
  const std::size_t blocks_per_wake_;
  std::vector<std::uint8_t> storage_;
  std::vector<std::size_t> lengths_;
  std::atomic<std::uint64_t> head_{0};  // next to read; written by the reader
  std::atomic<std::uint64_t> tail_{0};  // next to write; written by the writer
  std::mutex reader_mutex_;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
};

}  // namespace talvane::engine
