#pragma once
// The one language pair the local engines serve: English speech in, Spanish text and speech out.

#include <string>
#include <string_view>

namespace talvane::localcloud {

// "en", "en-US", "English", ... (case-insensitive).
bool is_english(std::string_view language);
// "es", "es-419", "Spanish", "Español", ...
bool is_spanish(std::string_view language);

// The sentence for any other pair, naming the one served.
std::string offline_pair_error(std::string_view source, std::string_view target);

}  // namespace talvane::localcloud
