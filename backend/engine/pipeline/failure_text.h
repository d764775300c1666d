#pragma once
// The sentence a failed engine task reports: the exception's own text, or a fixed one for
// anything that is not a std::exception.
#include <exception>
#include <string>

namespace talvane::engine {

std::string failure_text(const std::exception_ptr& failure);

}  // namespace talvane::engine
