#pragma once
// The real engine behind the session runner's engine interface: the engine facade.

#include "backend/api_server/session/session_engine.h"

namespace talvane::api {

SessionEngineFactory facade_engine_factory();

}  // namespace talvane::api
