#pragma once
// Standard Base64 ("+" and "/", "=" padding, no line breaks): recordings go to the page in it and
// the update key and signatures arrive in it.

#include <optional>
#include <string>
#include <string_view>

namespace talvane::desktop {

std::string base64_encode(std::string_view bytes);
// None when the text is not padded standard Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace talvane::desktop
