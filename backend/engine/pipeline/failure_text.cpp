/*
 * Turns a stored exception into its message by rethrowing it; a thrown value that is not a
 * std::exception gets a fixed text.
 */
#include "backend/engine/pipeline/failure_text.h"

namespace talvane::engine {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown engine failure";
  }
}

}  // namespace talvane::engine
