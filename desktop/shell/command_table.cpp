/*
 * Maps the page's command names to handlers over ShellServices and turns their results into
 * CommandReply values. dispatch_command looks a name up in a table built once, checks the
 * arguments with argument_error, then runs the handler. A std::exception thrown by a handler
 * becomes a failure reply. Helpers put Status and Result values, sizes, update records and
 * download progress into the JSON shapes the page reads. runs_in_background names the commands a
 * caller runs on a thread of their own, and cancel_background_commands signals the exit to the
 * services those commands wait on.
 */
#include "desktop/shell/command_table.h"

#include <exception>
#include <map>

#include "desktop/shell/app_identity.h"

namespace talvane::desktop {
namespace {

using Json = nlohmann::ordered_json;
using Handler = std::function<CommandReply(ShellServices&, const nlohmann::json&)>;

// An ok Status becomes a success with a null value; a failed one carries its error text.
CommandReply from(const Status& status) {
  return status ? CommandReply::success(nullptr) : CommandReply::failure(status.error());
}

template <typename T>
CommandReply from(const Result<T>& result) {
  // The result's value is converted into ordered JSON; a failure carries its error text instead.
  return result ? CommandReply::success(Json(*result)) : CommandReply::failure(result.error());
}

CommandReply backend_reply(const Result<BackendStatus>& status) {
  return status ? CommandReply::success(to_json(*status)) : CommandReply::failure(status.error());
}

Json size_json(const WindowSize& size) {
  Json value;
  value["width"] = size.width;
  value["height"] = size.height;
  return value;
}

// The window commands the page's window fit uses; refused while there is no window.
template <typename Command>
Handler with_window(Command command) {
  return [command](ShellServices& s, const nlohmann::json& args) {
    // The pointer is checked on every call, so a command that arrives while no window is set fails
    // instead of dereferencing null.
    if (!s.window) return CommandReply::failure("The window is not available");
    return command(*s.window, args);
  };
}

// The update record the page reads: the running version beside the offered one.
Json update_json(const UpdateDescription& update) {
  Json value;
  value["version"] = update.version;
  value["currentVersion"] = kAppVersion;
  // An empty publication date is sent as null rather than as an empty string.
  value["date"] = update.pub_date.empty() ? Json(nullptr) : Json(update.pub_date);
  value["body"] = update.notes;
  value["rawJson"] = update.raw;
  return value;
}

const char* event_kind(DownloadEvent::Kind kind) {
  switch (kind) {
    case DownloadEvent::Kind::started:
      return "started";
    case DownloadEvent::Kind::progress:
      return "progress";
    case DownloadEvent::Kind::finished:
      return "finished";
  }
  // Reached only for a value outside the three enumerators, which then reports an empty event
  // name.
  return "";
}

// The page's "talvane:update-download" event.
Json download_event_json(const DownloadEvent& event) {
  Json value;
  value["event"] = event_kind(event.kind);
  value["chunkLength"] = event.chunk_bytes;
  value["downloaded"] = event.downloaded;
  // A download of unknown size reports contentLength as null.
  value["contentLength"] = event.total ? Json(*event.total) : Json(nullptr);
  return value;
}

// Each command reads its own arguments; the only one with any is open_external_url.
const std::map<std::string, Handler, std::less<>>& commands() {
  // Built once, on the first call; the std::less<> comparator lets find() take the string_view
  // name without building a std::string.
  static const std::map<std::string, Handler, std::less<>> table = {
      {"backend_status",
       [](ShellServices& s, const nlohmann::json&) {
         return backend_reply(s.backend->backend_status());
       }},
      {"ensure_backend_started",
       [](ShellServices& s, const nlohmann::json&) {
         return backend_reply(s.backend->ensure_backend_started());
       }},
      {"open_external_url",
       [](ShellServices& s, const nlohmann::json& args) {
         // argument_error has already made sure "url" exists and is a string, so at() and get()
         // succeed here.
         return from(open_external_url(*s.opener, args.at("url").get<std::string>()));
       }},
      {"service_addresses",
       [](ShellServices& s, const nlohmann::json&) {
         // The address record is dumped and parsed back to become an ordered_json value.
         return CommandReply::success(Json::parse(to_json(s.addresses).dump()));
       }},
      {"audio_setup_status",
       [](ShellServices& s, const nlohmann::json&) {
         auto installed = macos_has_virtual_audio_device(*s.audio);
         if (!installed) return CommandReply::failure(installed.error());
         Json status;
         status["virtualMicrophoneInstalled"] = *installed;
         // Always true once the device query itself succeeded; a failed query returns its error
         // above.
         status["audioDevicesAvailable"] = true;
         return CommandReply::success(status);
       }},
      {"check_audio_devices",
       [](ShellServices& s, const nlohmann::json&) { return from(check_audio_devices(*s.audio)); }},
      {"check_virtual_microphone",
       [](ShellServices& s, const nlohmann::json&) {
         return from(macos_has_virtual_audio_device(*s.audio));
       }},
      {"install_virtual_microphone",
       [](ShellServices& s, const nlohmann::json&) {
         // `s.exiting` is passed so that cancel_background_commands can end the install's waits at
         // exit.
         return from(install_virtual_microphone(*s.audio, s.installer, s.exiting));
       }},
      {"microphone_permission_status",
       [](ShellServices& s, const nlohmann::json&) {
         return CommandReply::success(microphone_permission_status(*s.audio));
       }},
      {"open_microphone_privacy_settings",
       [](ShellServices& s, const nlohmann::json&) {
         return from(open_microphone_privacy_settings(*s.audio));
       }},
      {"window_inner_size", with_window([](ShellWindow& w, const nlohmann::json&) {
         return CommandReply::success(size_json(w.inner_size()));
       })},
      {"window_scale_factor", with_window([](ShellWindow& w, const nlohmann::json&) {
         return CommandReply::success(w.scale_factor());
       })},
      {"window_current_monitor", with_window([](ShellWindow& w, const nlohmann::json&) {
         auto area = w.monitor_work_area();
         if (!area) return CommandReply::success(nullptr);
         Json monitor;
         monitor["workArea"] = size_json(*area);
         return CommandReply::success(monitor);
       })},
      {"window_set_inner_size", with_window([](ShellWindow& w, const nlohmann::json& args) {
         // Both sizes were checked by argument_error to be positive numbers before this runs.
         w.set_inner_size(args["width"].get<double>(), args["height"].get<double>());
         return CommandReply::success(nullptr);
       })},
      {"start_voice_sample_recording",
       [](ShellServices& s, const nlohmann::json&) { return from(s.recorder->start()); }},
      {"stop_voice_sample_recording",
       [](ShellServices& s, const nlohmann::json&) {
         auto sample = s.recorder->stop();
         if (!sample) return CommandReply::failure(sample.error());
         return CommandReply::success(to_json(*sample));
       }},
      // What the process, application and permission components offer the page.
      {"plugin:app|version",
       [](ShellServices&, const nlohmann::json&) { return CommandReply::success(kAppVersion); }},
      {"plugin:process|restart",
       [](ShellServices& s, const nlohmann::json&) {
         // Reported as a success even when no restart function is set.
         if (s.restart_app) s.restart_app();
         return CommandReply::success(nullptr);
       }},
      {"plugin:process|exit",
       [](ShellServices& s, const nlohmann::json&) {
         if (s.exit_app) s.exit_app();
         return CommandReply::success(nullptr);
       }},
      {"plugin:updater|check",
       [](ShellServices& s, const nlohmann::json&) {
         auto found = s.updater->check();
         if (!found) return CommandReply::failure(found.error());
         // The check gives a result holding an optional: its error, null when no update is
         // offered, or the update record.
         return CommandReply::success(*found ? update_json(**found) : Json(nullptr));
       }},
      {"plugin:updater|download_and_install",
       [](ShellServices& s, const nlohmann::json&) {
         return from(s.updater->download_and_install([&s](const DownloadEvent& event) {
           // Progress goes to the page as each event arrives, on the thread running the command;
           // nothing is sent when send_event is empty.
           if (s.send_event) s.send_event("update-download", download_event_json(event));
         }));
       }},
      {"plugin:macos-permissions|check_microphone_permission",
       [](ShellServices& s, const nlohmann::json&) {
         // True only for the exact status "authorized"; any other status gives false.
         return CommandReply::success(microphone_permission_status(*s.audio) == "authorized");
       }},
      // Nothing to prompt for where the system has no per-application microphone permission;
      // the answer is the permission as it stands.
      {"plugin:macos-permissions|request_microphone_permission",
       [](ShellServices& s, const nlohmann::json&) {
         return CommandReply::success(microphone_permission_status(*s.audio) == "authorized");
       }},
  };
  return table;
}

// The channel's own argument check, before any command runs.
std::optional<std::string> argument_error(std::string_view name, const nlohmann::json& args) {
  // Null counts as no arguments; an array, string or number is refused for every command.
  if (!args.is_null() && !args.is_object()) {
    return "invalid args for command `" + std::string(name) + "`: expected an object";
  }
  if (name == "open_external_url") {
    // Example: null arguments or {} for open_external_url give the missing-key error, and {"url":
    // 5} gives the string error.
    if (!args.is_object() || !args.contains("url")) {
      return "invalid args `url` for command `open_external_url`: command open_external_url "
             "missing required key url";
    }
    if (!args["url"].is_string()) {
      return "invalid args `url` for command `open_external_url`: expected a string";
    }
  }
  if (name == "window_set_inner_size") {
    for (const char* key : {"width", "height"}) {
      // Example: {"width": 560, "height": 0} is refused at height, and {"width": "560"} is refused
      // at width, since a string is not a number.
      if (!args.is_object() || !args.contains(key) || !args[key].is_number() ||
          args[key].get<double>() <= 0) {
        return "invalid args `" + std::string(key) +
               "` for command `window_set_inner_size`: expected a positive number";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Status open_external_url(UrlOpener& opener, const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return Error{"Only http and https URLs can be opened externally"};
  }
  auto opened = opener.open(url);
  if (!opened) return Error{"Failed to open URL: " + opened.error()};
  return ok_status();
}

bool runs_in_background(std::string_view name) {
  // The commands that may wait on the network, a process, an install or the microphone; every
  // other name runs on the caller's thread.
  for (std::string_view slow :
       {"plugin:updater|check", "plugin:updater|download_and_install", "ensure_backend_started",
        "install_virtual_microphone", "stop_voice_sample_recording"}) {
    if (name == slow) return true;
  }
  return false;
}

void cancel_background_commands(ShellServices& services) {
  // Each service that a waiting command may block in is told to stop; the null checks allow
  // services that were never set.
  services.exiting.cancel();
  if (services.updater) services.updater->cancel();
  if (services.backend) services.backend->cancel();
}

CommandReply dispatch_command(ShellServices& services, std::string_view name,
                              const nlohmann::json& args) {
  const auto& table = commands();
  auto found = table.find(name);
  // An unknown name fails before its arguments are looked at.
  if (found == table.end())
    return CommandReply::failure("command " + std::string(name) + " not found");
  // The arguments are checked before the handler, so handlers can read the keys checked above
  // without testing them again.
  if (auto error = argument_error(name, args)) return CommandReply::failure(*error);
  // JSON access in a handler may throw, as at() does for a missing key; such an exception becomes
  // a failure reply with its message.
  try {
    return found->second(services, args);
  } catch (const std::exception& error) {
    return CommandReply::failure(error.what());
  }
}

}  // namespace talvane::desktop
