/*
 * Keeps synthesis results in a map keyed by segment id and releases only the one whose id equals
 * the next expected id, which then goes up by one.
 */
#include "backend/engine/pipeline/playback_order.h"

namespace talvane::engine {

void PlaybackOrder::add(PlaybackItem item) {
  if (item.id < next_playback_id_) return;
  const long id = item.id;
  // emplace keeps the item already stored under an id, so a second add with the same id is
  // ignored.
  pending_audio_.emplace(id, std::move(item));
}

std::optional<PlaybackItem> PlaybackOrder::take_next() {
  auto found = pending_audio_.find(next_playback_id_);
  if (found == pending_audio_.end()) return std::nullopt;
  PlaybackItem item = std::move(found->second);
  pending_audio_.erase(found);
  ++next_playback_id_;
  return item;
}

}  // namespace talvane::engine
