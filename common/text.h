#pragma once
// Small text helpers: blanks trimmed, ASCII lower-casing, URL escapes written and decoded,
// numbers written the way the service writes them.

#include <string>
#include <string_view>

namespace talvane {

// Without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view text);
// A-Z lower-cased; every other byte, UTF-8 included, stays as it is.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);
// Equal but for the case of A-Z (header names, schemes): no locale changes how they compare.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Every byte but the unreserved ones (letters, digits, "-", "_", ".", "~") as "%XX", so a value
// placed in a path segment or a query can never add a segment, a parameter or a filter.
std::string percent_encode(std::string_view text);
// %XX escapes decoded; a malformed escape stays as it is. "+" stays a plus.
std::string percent_decode(std::string_view text);
// A form field or query member: "+" is a blank, then as percent_decode.
std::string form_decode(std::string_view text);

// A float as the service writes it: shortest round-trip form, whole values with ".0".
std::string format_float(double value);

}  // namespace talvane
