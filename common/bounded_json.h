#pragma once
// Reading JSON from outside bytes with a bound on nesting. nlohmann's value copy, comparison and
// our own walkers recurse once per level, so a document nested thousands deep can exhaust the
// stack long after it parsed. Every reader of outside JSON goes through here: a document nested
// deeper than the bound is simply invalid JSON.

#include <string_view>

#include <nlohmann/json.hpp>

namespace talvane {

// Deepest nesting of arrays and objects any reader accepts.
inline constexpr int kMaxJsonDepth = 64;

// True when no array or object in `text` opens more than `max_depth` levels deep. Brackets inside
// strings do not count. Runs in one pass without recursion; says nothing about validity.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// `text` parsed, or a discarded value (`is_discarded()`) when it is not JSON or nests deeper than
// `max_depth` — the same answer nlohmann::json::parse gives with exceptions off.
template <typename Json = nlohmann::json>
Json parse_json_bounded(std::string_view text, int max_depth = kMaxJsonDepth) {
  if (!json_depth_within(text, max_depth)) {
    return Json(Json::value_t::discarded);
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// nlohmann's parser is a large template: made once, in bounded_json.cpp, rather than in every
// file that reads JSON (it cost each of them seconds of compile time).
extern template nlohmann::json parse_json_bounded<nlohmann::json>(std::string_view, int);
extern template nlohmann::ordered_json parse_json_bounded<nlohmann::ordered_json>(std::string_view,
                                                                                  int);

}  // namespace talvane
