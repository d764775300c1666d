#include "backend/engine/audio/sound_server.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace talvane::engine {
namespace {

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextClose {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

struct Scan {
  SoundServerDevices found;
  int pending = 0;  // introspection answers still to come
};

void on_server_info(pa_context*, const pa_server_info* info, void* user_data) {
  auto* scan = static_cast<Scan*>(user_data);
  if (info) {
    if (info->default_source_name) scan->found.default_source = info->default_source_name;
    if (info->default_sink_name) scan->found.default_sink = info->default_sink_name;
  }
  --scan->pending;
}

void add_device(Scan& scan, const char* name, const char* description, bool is_sink,
                bool is_monitor) {
  scan.found.devices.push_back(
      {name ? name : "", description ? description : "", is_sink, is_monitor});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user_data) {
  auto* scan = static_cast<Scan*>(user_data);
  if (eol) {
    --scan->pending;
    return;
  }
  add_device(*scan, info->name, info->description, false,
             info->monitor_of_sink != PA_INVALID_INDEX);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user_data) {
  auto* scan = static_cast<Scan*>(user_data);
  if (eol) {
    --scan->pending;
    return;
  }
  add_device(*scan, info->name, info->description, true, false);
}

// Runs the loop until `done` or the deadline; false on the deadline or a loop failure.
template <typename Done>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<SoundServerDevices> read_sound_server_devices(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Outlives the context: callbacks may still arrive while it disconnects.
  Scan scan;
  std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  if (!loop) return std::nullopt;
  pa_context* raw = pa_context_new(pa_mainloop_get_api(loop.get()), "talvane-api");
  if (!raw) return std::nullopt;
  std::unique_ptr<pa_context, ContextClose> context(raw);
  // Asking for the list must never start a sound server the user does not run.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::nullopt;
  }
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool settled = run_until(loop.get(), deadline, [&] {
    state = pa_context_get_state(context.get());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || state != PA_CONTEXT_READY) return std::nullopt;

  scan.pending = 3;
  for (pa_operation* op : {pa_context_get_server_info(context.get(), on_server_info, &scan),
                           pa_context_get_source_info_list(context.get(), on_source, &scan),
                           pa_context_get_sink_info_list(context.get(), on_sink, &scan)}) {
    if (!op) return std::nullopt;
    pa_operation_unref(op);
  }
  if (!run_until(loop.get(), deadline,
                 [&] {
                   return scan.pending == 0 ||
                          !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()));
                 }) ||
      scan.pending != 0) {
    return std::nullopt;
  }
  return std::move(scan.found);
}

}  // namespace talvane::engine
