/*
 * Lists the sound server's sources, sinks and default devices through a libpulse loaded at run
 * time. pulse() opens the library once and resolves every function the scan needs; if any is
 * missing, every scan returns none. read_sound_server_devices creates a mainloop and a context,
 * drives the loop until the context is ready, then sends three introspection requests whose
 * callbacks fill one Scan and count down its pending answers. One deadline bounds both waits, and
 * a failure, a timeout or a failed context gives none rather than a partial list.
 */
#include "backend/engine/audio/sound_server.h"

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace talvane::engine {
namespace {

// libpulse and the two dozen libraries it pulls in are loaded on the first scan rather than with
// the program: loading them is a third of the service's start-up, and a machine without a sound
// server never needs them.
struct Pulse {
  // Each field has the exact type of the libpulse function named in its decltype, so calls through
  // it are checked against the headers even though the address comes from dlsym.
  decltype(&::pa_mainloop_new) mainloop_new = nullptr;
  decltype(&::pa_mainloop_free) mainloop_free = nullptr;
  decltype(&::pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&::pa_mainloop_prepare) mainloop_prepare = nullptr;
  decltype(&::pa_mainloop_poll) mainloop_poll = nullptr;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch = nullptr;
  decltype(&::pa_context_new) context_new = nullptr;
  decltype(&::pa_context_connect) context_connect = nullptr;
  decltype(&::pa_context_disconnect) context_disconnect = nullptr;
  decltype(&::pa_context_unref) context_unref = nullptr;
  decltype(&::pa_context_get_state) context_get_state = nullptr;
  decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list = nullptr;
  decltype(&::pa_context_get_sink_info_list) context_get_sink_info_list = nullptr;
  decltype(&::pa_operation_unref) operation_unref = nullptr;
};

// The library's functions, or none when it is not installed; loaded once and kept.
const Pulse* pulse() {
  // A function-local static is built once, even with threads; a failed load is kept too, so a
  // server installed later goes unseen until the process restarts.
  static const std::optional<Pulse> loaded = []() -> std::optional<Pulse> {
    // The handle is never closed, so the resolved addresses stay valid for the life of the
    // process.
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    Pulse p;
    bool complete = true;
    // Casts dlsym's pointer to the field's own type and keeps going after a miss, so complete ends
    // as the AND of all fifteen lookups.
    auto find = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      complete = complete && function != nullptr;
    };
    find(p.mainloop_new, "pa_mainloop_new");
    find(p.mainloop_free, "pa_mainloop_free");
    find(p.mainloop_get_api, "pa_mainloop_get_api");
    find(p.mainloop_prepare, "pa_mainloop_prepare");
    find(p.mainloop_poll, "pa_mainloop_poll");
    find(p.mainloop_dispatch, "pa_mainloop_dispatch");
    find(p.context_new, "pa_context_new");
    find(p.context_connect, "pa_context_connect");
    find(p.context_disconnect, "pa_context_disconnect");
    find(p.context_unref, "pa_context_unref");
    find(p.context_get_state, "pa_context_get_state");
    find(p.context_get_server_info, "pa_context_get_server_info");
    find(p.context_get_source_info_list, "pa_context_get_source_info_list");
    find(p.context_get_sink_info_list, "pa_context_get_sink_info_list");
    find(p.operation_unref, "pa_operation_unref");
    if (!complete) return std::nullopt;
    return p;
  }();
  // MainloopFree and ContextClose call through this unchecked; they are only built after
  // read_sound_server_devices has seen it non-null.
  return loaded ? &*loaded : nullptr;
}

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pulse()->mainloop_free(loop); }
};
// Declared after the loop in read_sound_server_devices, so this deleter runs first and the context
// is gone before its loop is freed.
struct ContextClose {
  void operator()(pa_context* context) const {
    pulse()->context_disconnect(context);
    pulse()->context_unref(context);
  }
};

// Three requests each decrement pending exactly once: server info on its single answer, each list
// at its end.
struct Scan {
  SoundServerDevices found;
  int pending = 0;  // introspection answers still to come
};

// A null info still counts as the answer, so the wait ends with the defaults left empty.
void on_server_info(pa_context*, const pa_server_info* info, void* user_data) {
  auto* scan = static_cast<Scan*>(user_data);
  if (info) {
    if (info->default_source_name) scan->found.default_source = info->default_source_name;
    if (info->default_sink_name) scan->found.default_sink = info->default_sink_name;
  }
  --scan->pending;
}

// Null strings from the server are stored as empty, since std::string cannot be built from null.
void add_device(Scan& scan, const char* name, const char* description, bool is_sink,
                bool is_monitor) {
  scan.found.devices.push_back(
      {name ? name : "", description ? description : "", is_sink, is_monitor});
}

// Called once per source, then once more with a nonzero eol and no device; only that last call
// counts down.
void on_source(pa_context*, const pa_source_info* info, int eol, void* user_data) {
  auto* scan = static_cast<Scan*>(user_data);
  if (eol) {
    --scan->pending;
    return;
  }
  // A monitor source carries the index of the sink it records; real inputs have PA_INVALID_INDEX
  // there.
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
  // The condition is checked before each pass, so an already-met condition costs no polling; e.g.
  // with 1500 ms allowed and 400 ms spent connecting, the second wait polls for at most 1,100,000
  // µs.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The remaining time is the poll timeout, so one pass never waits past the deadline.
    if (pulse()->mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pulse()->mainloop_poll(loop) < 0) return false;
    if (pulse()->mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<SoundServerDevices> read_sound_server_devices(std::chrono::milliseconds timeout) {
  if (!pulse()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Outlives the context: callbacks may still arrive while it disconnects.
  Scan scan;
  std::unique_ptr<pa_mainloop, MainloopFree> loop(pulse()->mainloop_new());
  if (!loop) return std::nullopt;
  pa_context* raw = pulse()->context_new(pulse()->mainloop_get_api(loop.get()), "talvane-api");
  if (!raw) return std::nullopt;
  // From here every return disconnects and unrefs the context, then frees the loop.
  std::unique_ptr<pa_context, ContextClose> context(raw);
  // Asking for the list must never start a sound server the user does not run.
  if (pulse()->context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::nullopt;
  }
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool settled = run_until(loop.get(), deadline, [&] {
    state = pulse()->context_get_state(context.get());
    // Stops on READY, or on a failed or terminated context, which is what a missing server gives
    // with autospawn off.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || state != PA_CONTEXT_READY) return std::nullopt;

  // Callbacks run only inside mainloop_dispatch, so setting the count here, before any dispatch,
  // is enough.
  scan.pending = 3;
  for (pa_operation* op : {pulse()->context_get_server_info(context.get(), on_server_info, &scan),
                           pulse()->context_get_source_info_list(context.get(), on_source, &scan),
                           pulse()->context_get_sink_info_list(context.get(), on_sink, &scan)}) {
    if (!op) return std::nullopt;
    // Dropping our reference does not cancel the request; its callback still arrives during the
    // next run_until.
    pulse()->operation_unref(op);
  }
  // Stops early if the context fails; a pending count above zero then means an incomplete list,
  // which is discarded.
  if (!run_until(loop.get(), deadline,
                 [&] {
                   return scan.pending == 0 ||
                          !PA_CONTEXT_IS_GOOD(pulse()->context_get_state(context.get()));
                 }) ||
      scan.pending != 0) {
    return std::nullopt;
  }
  return std::move(scan.found);
}

}  // namespace talvane::engine
