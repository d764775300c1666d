/*
 * A fixed ring of slots with one lock-free writer and readers serialised by reader_mutex_.
 * try_push copies a block into slot tail % capacity and publishes it with a release store of
 * tail_; readers copy out from head % capacity and publish head_ the same way. head_ and tail_
 * only grow, so tail - head is the queued count even after slot indexes wrap. A non-blocking pipe
 * carries wake-up bytes: the writer adds one once blocks_per_wake_ blocks wait, and every reader
 * call drains the pipe before looking, so a later push leaves a byte for the next poll.
 */
#include "backend/engine/audio/block_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace talvane::engine {
namespace {

// O_NONBLOCK keeps wake() on the audio thread from blocking on a full pipe and keeps drain_pipe()
// from blocking on an empty one; the descriptor is also closed on exec.
void make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
}

}  // namespace

// Allocates every slot up front (capacity * max_block_bytes bytes plus one length per slot), so
// try_push never allocates. A blocks_per_wake of 0 is treated as 1.
BlockQueue::BlockQueue(std::size_t capacity, std::size_t max_block_bytes,
                       std::size_t blocks_per_wake)
    : capacity_(capacity),
      slot_bytes_(max_block_bytes),
      blocks_per_wake_(std::max<std::size_t>(1, blocks_per_wake)),
      storage_(capacity * max_block_bytes),
      lengths_(capacity) {
  int fds[2];
  if (pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pipe_read_ = fds[0];
  pipe_write_ = fds[1];
  // A constructor that throws gets no destructor call, so both ends are closed here before
  // rethrowing.
  try {
    make_nonblocking(pipe_read_);
    make_nonblocking(pipe_write_);
  } catch (...) {
    ::close(pipe_read_);
    ::close(pipe_write_);
    throw;
  }
}

BlockQueue::~BlockQueue() {
  ::close(pipe_read_);
  ::close(pipe_write_);
}

bool BlockQueue::try_push(const std::uint8_t* data, std::size_t size) noexcept {
  if (size > slot_bytes_ || capacity_ == 0) return false;
  std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  // At capacity the block is refused rather than overwriting one the reader has not taken. For
  // example, with capacity 500, head 0 and tail 500, the 501st push fails.
  if (tail - head >= capacity_) return false;
  std::size_t slot = static_cast<std::size_t>(tail % capacity_);
  // A zero-size block copies nothing, but it still records length 0 and counts as a block.
  if (size > 0) std::memcpy(storage_.data() + slot * slot_bytes_, data, size);
  lengths_[slot] = size;
  // The release store makes the slot bytes and length visible before a reader's acquire load of
  // tail_ can count them.
  tail_.store(tail + 1, std::memory_order_release);
  // A reader that took blocks since `head` was read only makes this wake-up an early one.
  if (tail + 1 - head >= blocks_per_wake_) wake();
  return true;
}

std::optional<AudioBlock> BlockQueue::try_pop() {
  std::lock_guard lock(reader_mutex_);
  // Drained before looking, so a block written after the look leaves a byte for the next wait.
  drain_pipe();
  std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  std::size_t slot = static_cast<std::size_t>(head % capacity_);
  const std::uint8_t* begin = storage_.data() + slot * slot_bytes_;
  // The block is copied out before head_ advances, because the writer may reuse the slot once it
  // sees the new head.
  AudioBlock block(begin, begin + lengths_[slot]);
  head_.store(head + 1, std::memory_order_release);
  return block;
}

std::size_t BlockQueue::pop_all(AudioBlock& out) {
  std::lock_guard lock(reader_mutex_);
  drain_pipe();
  std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t tail = tail_.load(std::memory_order_acquire);
  // The count comes from one snapshot of tail; blocks pushed during the loop stay queued for the
  // next call.
  const auto count = static_cast<std::size_t>(tail - head);
  for (; head != tail; ++head) {
    const std::size_t slot = static_cast<std::size_t>(head % capacity_);
    const std::uint8_t* begin = storage_.data() + slot * slot_bytes_;
    out.insert(out.end(), begin, begin + lengths_[slot]);
  }
  head_.store(tail, std::memory_order_release);
  return count;
}

void BlockQueue::wait_for(std::chrono::milliseconds timeout) const {
  // The poll result is ignored, so an error or signal only ends the wait early. The byte is not
  // consumed here; the next try_pop or pop_all drains it.
  pollfd fd{pipe_read_, POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(timeout.count()));
}

void BlockQueue::wake() noexcept {
  const char byte = 1;
  // A full pipe already wakes every reader; nothing is lost by a failed write.
  [[maybe_unused]] ssize_t written = ::write(pipe_write_, &byte, 1);
}

void BlockQueue::clear() {
  std::lock_guard lock(reader_mutex_);
  drain_pipe();
  // Discards by moving head to the current tail without copying anything; a block pushed after
  // that read stays queued.
  head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
}

std::size_t BlockQueue::size() const noexcept {
  // Head first: the tail read after it can only be further on.
  std::uint64_t head = head_.load(std::memory_order_acquire);
  std::uint64_t tail = tail_.load(std::memory_order_acquire);
  return static_cast<std::size_t>(tail - head);
}

void BlockQueue::drain_pipe() const noexcept {
  char sink[256];
  // One read empties it unless more bytes wait than fit.
  while (::read(pipe_read_, sink, sizeof sink) == static_cast<ssize_t>(sizeof sink)) {
  }
}

}  // namespace talvane::engine
