/*
 * Runs the desktop shell's GTK window: a menu bar above a WebKit view that loads the application
 * page from the app scheme. That page is served from a development folder when one is set, or else
 * from embedded files, and every response carries the Content-Security-Policy header. The page
 * reaches native code through a script message handler named "talvane". A message is accepted only
 * when the view is on the app origin and the message carries the per-run token that the injected
 * bridge script holds; the reply goes back later through PendingReply once run_command answers.
 * App holds the state every callback shares and lives on run_window_app's stack for the whole GTK
 * loop, and work from other threads reaches the window through BackgroundCommands and
 * run_on_window_thread.
 */
#include "desktop/window/window_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <utility>
#include <variant>

#include "common/bounded_json.h"
#include "desktop/shell/app_identity.h"
#include "desktop/shell/background_commands.h"
#include "desktop/shell/page_permissions.h"
#include "desktop/shell/web_files.h"
#include "desktop/window/bridge_script.h"

namespace talvane::desktop {
namespace {

// State shared by every GTK and WebKit callback below; they receive it as user data, so it must
// outlive the window and the loop, which run_window_app ensures by keeping it on its stack until
// after gtk_main returns.
struct App {
  WindowSetup* setup = nullptr;
  std::string csp;
  // Secret the bridge script embeds and read_message compares against; made once per run by
  // random_token.
  std::string token;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by build_menu; toggle_keep_on_top uses it to keep the check mark in step with the window
  // state.
  GtkCheckMenuItem* keep_on_top_item = nullptr;
  bool keep_on_top = false;
  // True only while toggle_keep_on_top moves the check mark itself, so the "toggled" handler does
  // not toggle a second time.
  bool updating_check = false;
  // Tracked here rather than read back from the window; the View menu item flips it on each use.
  bool fullscreen = false;
  // Set by restart_app and handed back to the caller through run_window_app's restart
  // out-parameter.
  bool restart = false;
  std::unique_ptr<BackgroundCommands> background;
};

// Concatenates the hexadecimal text of four draws from std::random_device, with no zero padding.
std::string random_token() {
  std::random_device device;
  std::ostringstream text;
  for (int i = 0; i < 4; ++i) text << std::hex << device();
  return text.str();
}

// A null text never matches; otherwise the prefix is compared over at most text's length, so a
// shorter text fails instead of reading past its end.
bool starts_with(const char* text, std::string_view prefix) {
  return text && std::string_view(text).substr(0, prefix.size()) == prefix;
}

void stop_backend(App* app) {
  app->setup->services->backend->stop_managed_backend();
}

// ---- Embedded files on talvane://localhost/ ----

// Bytes of a file from the development folder; no path may leave it.
std::optional<std::string> read_dev_file(const std::filesystem::path& root, std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = kEntryDocument;
  // Any ".." component rejects the request, even one that would stay inside root: "/a/../b"
  // becomes "a/../b" and returns nullopt.
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return std::nullopt;
  }
  // A missing or unreadable file yields nullopt, which serve_request turns into a not-found error.
  std::ifstream in(root / path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The WebKit handler for every request on the app scheme, with App passed as user data. Only URIs
// under the app origin are answered, and a set web_dir takes precedence over the embedded files.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = nullptr;
  if (starts_with(uri, std::string(kAppOrigin) + "/")) {
    if (!app->setup->web_dir.empty()) {
      if (auto text = read_dev_file(app->setup->web_dir, path)) {
        // g_bytes_new copies the string, since text is freed when this block ends; the embedded
        // data below lives for the whole process, so g_bytes_new_static wraps it without copying.
        bytes = g_bytes_new(text->data(), text->size());
      }
    } else if (const WebFile* file = find_web_file(path)) {
      bytes = g_bytes_new_static(file->data, file->size);
    }
  }
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The root is normalized only now, after the lookup, so that the MIME type is taken from the
  // entry document's name rather than from "/".
  if (path.empty() || path == "/") path = kEntryDocument;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime_type_for(path).c_str());
  // Both headers go on every response, so each document, script and style served is held to the
  // same policy computed in run_window_app.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", app->csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime_type_for(path).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps its own references to what it needs, so the response, stream and bytes are
  // released here on every success path.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- Command channel ----

std::string reply_text(const CommandReply& reply) {
  // ordered_json keeps "ok" ahead of "value" or "error" in the text the page receives.
  nlohmann::ordered_json out;
  out["ok"] = reply.ok;
  if (reply.ok) {
    out["value"] = reply.value;
  } else {
    out["error"] = reply.error;
  }
  // Compact output; the replace handler substitutes invalid UTF-8 instead of throwing, so a bad
  // string in a reply cannot abort the answer.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Command {
  std::string name;
  nlohmann::json args;
};

// The command a message asks for, or the refusal of a message that did not come from the
// shell's own page through its bridge.
std::variant<Command, CommandReply> read_message(App* app, JSCValue* value) {
  // Both rejections give the same reply, so the page cannot tell a wrong origin from a bad token
  // or a malformed message.
  const CommandReply refused =
      CommandReply::failure("Commands are only accepted from the application's own page");
  const char* page = webkit_web_view_get_uri(app->view);
  // Checks the URI the view currently shows, so a message sent while the view is on any other
  // origin is refused before its body is read.
  if (!starts_with(page, std::string(kAppOrigin) + "/")) return refused;
  char* json = jsc_value_to_json(value, 0);
  // A value that cannot be turned into JSON gives a null pointer, which is parsed as an empty
  // string.
  auto message = parse_json_bounded(json ? json : "");
  g_free(json);
  // The message must be an object whose "token" equals the run's token and whose "name" is a
  // string; a missing token reads as "", which never equals the token.
  if (!message.is_object() || message.value("token", "") != app->token ||
      !message.contains("name") || !message["name"].is_string()) {
    return refused;
  }
  // A message without "args" gets a null JSON value, not an empty object.
  auto args = message.contains("args") ? message["args"] : nlohmann::json();
  return Command{message["name"].get<std::string>(), std::move(args)};
}

// A reply the page waits for while its command runs elsewhere. Made, answered and let go on the
// window's thread only; one let go unanswered (the application is closing) still answers.
class PendingReply {
 public:
  // Takes its own references to the WebKit reply and to the JavaScript context, so both stay valid
  // however long the command runs.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // Answering from the destructor means every message gets exactly one answer, even when the
    // last copy of the completion callback is dropped without being called.
    if (!answered_) answer(CommandReply::failure("Talvane is closing"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandReply& reply) {
    answered_ = true;
    // Sent as text: a structured value crossing to the page loses the order of its keys.
    JSCValue* result = jsc_value_new_string(context_, reply_text(reply).c_str());
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// Each message gets a shared PendingReply; the completion callback given to run_command holds a
// copy, so the reply lives until that callback, and any copies of it, are gone.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto message = read_message(app, value);
  if (auto* refused = std::get_if<CommandReply>(&message)) {
    pending->answer(*refused);
    // Returning TRUE tells WebKit this handler will reply, now or later through pending; that
    // holds for refusals and for commands alike.
    return TRUE;
  }
  auto command = std::get<Command>(std::move(message));
  // run_command may call the callback later and from elsewhere; PendingReply is meant to be
  // answered on the window's thread only.
  run_command(*app->setup->services, *app->background, std::move(command.name),
              std::move(command.args), [pending](CommandReply answer) { pending->answer(answer); });
  return TRUE;
}

// An event of the shell for its own page, as a window event "talvane:<name>" with `detail`.
void send_page_event(App* app, const std::string& name, const nlohmann::ordered_json& detail) {
  // window is cleared by the "destroy" handler, after which the view is gone as well and nothing
  // may be sent to it.
  if (!app->window) return;
  const char* page = webkit_web_view_get_uri(app->view);
  if (!starts_with(page, std::string(kAppOrigin) + "/")) return;
  // Dumping the name as a JSON value gives a quoted, escaped JavaScript string literal, so the
  // name cannot break out of the script text.
  nlohmann::ordered_json type = "talvane:" + name;
  const std::string script = "window.dispatchEvent(new CustomEvent(" + type.dump() + ", {detail: " +
                             detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "}));";
  // Fire and forget: there is no completion callback, so a script failure in the page goes
  // unreported here.
  webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Links meant for a new window go to the user's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  // Returning FALSE for every other decision type leaves it to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without a URI is still ignored, so the new window never opens in either case.
  if (uri) open_external_url(*app->setup->services->opener, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Grants what page_permission_allowed allows and denies the rest, without asking anyone.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // A request that is not for user media keeps the default-constructed ask;
  // page_permission_allowed decides on that.
  PermissionAsk ask;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    ask.kind = PermissionAsk::Kind::user_media;
    ask.audio = webkit_user_media_permission_is_for_audio_device(media);
    ask.video = webkit_user_media_permission_is_for_video_device(media);
    ask.display = webkit_user_media_permission_is_for_display_device(media);
  }
  const char* page = webkit_web_view_get_uri(view);
  // A view with no URI yet is judged as the empty page.
  if (page_permission_allowed(page ? page : "", ask)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// ---- Menu ----

void toggle_keep_on_top(App* app) {
  // Acts only on the window that build_window named kMainWindowLabel; with no window, or any other
  // name, the state is left untouched.
  if (!app->window || g_strcmp0(gtk_widget_get_name(app->window), kMainWindowLabel) != 0) return;
  bool next = !app->keep_on_top;
  gtk_window_set_keep_above(GTK_WINDOW(app->window), next);
  app->keep_on_top = next;
  if (app->keep_on_top_item) {
    // set_active emits "toggled", and the guard makes that handler skip, since the state has
    // already been changed.
    app->updating_check = true;
    gtk_check_menu_item_set_active(app->keep_on_top_item, next);
    app->updating_check = false;
  }
}

using MenuAction = void (*)(App*);

// Builds one menu item. The action is stored as object data, and a single capture-less lambda,
// made a plain function pointer by the unary +, reads it back and calls it with App. A null action
// leaves the item visible but greyed out.
GtkWidget* add_item(GtkWidget* menu, const char* label, App* app, MenuAction action,
                    GtkAccelGroup* accel = nullptr, guint key = 0,
                    GdkModifierType mods = GDK_CONTROL_MASK) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (action) {
    g_object_set_data(G_OBJECT(item), "talvane-action", reinterpret_cast<gpointer>(action));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       auto act = reinterpret_cast<MenuAction>(
                           g_object_get_data(G_OBJECT(self), "talvane-action"));
                       act(static_cast<App*>(data));
                     }),
                     app);
  } else {
    gtk_widget_set_sensitive(item, FALSE);
  }
  // An accelerator is added only when both a group and a nonzero key are given; mods defaults to
  // Control, so GDK_KEY_q means Ctrl+Q.
  if (accel && key)
    gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

// Runs one WebKit editing command on the view, on whatever currently has the selection or focus in
// the page.
void edit(App* app, const char* command) {
  webkit_web_view_execute_editing_command(app->view, command);
}

// The lambdas passed to add_item capture nothing, which is what lets them convert to MenuAction.
GtkWidget* build_menu(App* app, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* application = add_submenu(bar, kProductName);
  add_item(application, "About Talvane", app, [](App* a) {
    gtk_show_about_dialog(GTK_WINDOW(a->window), "program-name", kProductName, "version",
                          kAppVersion, nullptr);
  });
  add_separator(application);
  add_item(application, "Services", app, nullptr);
  add_separator(application);
  // Each of these actions is bound to accel and key: Ctrl+H iconifies the window, and Ctrl+Q
  // closes it, which goes through delete-event and destroy like any other close.
  add_item(
      application, "Hide Talvane", app, [](App* a) { gtk_window_iconify(GTK_WINDOW(a->window)); },
      accel, GDK_KEY_h);
  add_item(application, "Hide Others", app, nullptr);
  add_separator(application);
  add_item(
      application, "Quit Talvane", app, [](App* a) { gtk_window_close(GTK_WINDOW(a->window)); },
      accel, GDK_KEY_q);

  GtkWidget* file = add_submenu(bar, "File");
  add_item(
      file, "Close Window", app, [](App* a) { gtk_window_close(GTK_WINDOW(a->window)); }, accel,
      GDK_KEY_w);

  // The web view handles the editing keys itself; the items only name them.
  GtkWidget* editing = add_submenu(bar, "Edit");
  add_item(editing, "Undo", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_UNDO); });
  add_item(editing, "Redo", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_REDO); });
  add_separator(editing);
  add_item(editing, "Cut", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_CUT); });
  add_item(editing, "Copy", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_COPY); });
  add_item(editing, "Paste", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_PASTE); });
  add_item(editing, "Select All", app, [](App* a) { edit(a, WEBKIT_EDITING_COMMAND_SELECT_ALL); });

  GtkWidget* view = add_submenu(bar, "View");
  // Made by hand rather than through add_item because it is a check item driven by "toggled", not
  // "activate".
  GtkWidget* keep = gtk_check_menu_item_new_with_label("Keep on Top");
  gtk_widget_set_name(keep, kKeepOnTopItem);
  g_signal_connect(keep, "toggled", G_CALLBACK(+[](GtkCheckMenuItem*, gpointer data) {
                     auto* a = static_cast<App*>(data);
                     if (!a->updating_check) toggle_keep_on_top(a);
                   }),
                   app);
  gtk_menu_shell_append(GTK_MENU_SHELL(view), keep);
  app->keep_on_top_item = GTK_CHECK_MENU_ITEM(keep);
  add_separator(view);
  // F11 with no modifier; the same item both enters and leaves full screen, choosing by the
  // fullscreen flag.
  add_item(
      view, "Enter Full Screen", app,
      [](App* a) {
        a->fullscreen ? gtk_window_unfullscreen(GTK_WINDOW(a->window))
                      : gtk_window_fullscreen(GTK_WINDOW(a->window));
        a->fullscreen = !a->fullscreen;
      },
      accel, GDK_KEY_F11, GdkModifierType(0));

  GtkWidget* windows = add_submenu(bar, "Window");
  add_item(
      windows, "Minimize", app, [](App* a) { gtk_window_iconify(GTK_WINDOW(a->window)); }, accel,
      GDK_KEY_m);
  add_item(windows, "Maximize", app, [](App* a) {
    gtk_window_is_maximized(GTK_WINDOW(a->window)) ? gtk_window_unmaximize(GTK_WINDOW(a->window))
                                                   : gtk_window_maximize(GTK_WINDOW(a->window));
  });
  add_separator(windows);
  add_item(windows, "Close Window", app, [](App* a) { gtk_window_close(GTK_WINDOW(a->window)); });

  add_submenu(bar, "Help");
  return bar;
}

// ---- Window ----

// Only WebKit's own construction of the view: the sanitizer build's leak suppressions name this
// function, since WebKit leaves a few objects of every view it builds (see
// lsan_suppressions.txt) and has no named frames of its own in their stacks.
[[gnu::noinline]] WebKitWebView* new_web_view(WebKitUserContentManager* content) {
  // g_object_new is used so that the content manager can be passed as a construction property.
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
}

WebKitWebView* build_view(App* app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // Registered on the default context with App as user data, so every view on that context is
  // served by serve_request.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_request, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registering the scheme as secure and CORS-enabled lets pages on it act as a secure origin and
  // make cross-origin requests, as to the backend that the policy allows.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name given here must match the signal detail below and the name the bridge script posts
  // to.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "talvane",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::talvane",
                   G_CALLBACK(on_script_message), app);
  // Injected in the top frame only and before any page script runs, so the token is in place
  // before the page's code can ask for it; frames never receive it.
  WebKitUserScript* bridge = webkit_user_script_new(
      bridge_script(app->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitWebView* view = new_web_view(content);
  // The view keeps its own reference to the content manager, so this one can be dropped.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The page's own microphone capture, for when the native recorder cannot start; what it may
  // capture is decided in on_permission_request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // kBackgroundRgb is used for all three channels, giving a gray with full opacity.
  GdkRGBA background = {kBackgroundRgb, kBackgroundRgb, kBackgroundRgb, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  // No App is needed here: the decision rests only on the page URI and the request itself.
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  return view;
}

void build_window(App* app) {
  app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(app->window);
  // toggle_keep_on_top checks this name before acting.
  gtk_widget_set_name(app->window, kMainWindowLabel);
  gtk_window_set_title(window, kProductName);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = build_menu(app, accel);
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);

  // The sizes are the page's; the menu bar sits above it, in the window.
  int menu_height = 0;
  // The menu must be shown before it is measured; a hidden widget reports no height.
  gtk_widget_show_all(menu);
  gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
  // For example, with a 30-pixel menu bar the default height is kWindowHeight + 30, so the view
  // itself starts at kWindowHeight.
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight + menu_height);
  GdkGeometry limits{};
  limits.min_width = kWindowMinWidth;
  limits.min_height = kWindowMinHeight + menu_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  // Built after the menu, so build_menu's callbacks hold App before the view exists; none of them
  // can run until the window is shown.
  app->view = build_view(app);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(app->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(app->window), box);

  // Closing the window ends the backend we manage; the close itself goes ahead.
  g_signal_connect(app->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     stop_backend(static_cast<App*>(data));
                     // FALSE lets the default handler go on and destroy the window.
                     return FALSE;
                   }),
                   app);
  g_signal_connect(app->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // The view goes with the window: nothing is sent to it any more.
                     static_cast<App*>(data)->window = nullptr;
                     // Quits only when a loop is running, as when the user closes the window
                     // during gtk_main.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   app);
  // Loads the entry document from the app origin, which is what both the message and event origin
  // checks expect.
  webkit_web_view_load_uri(app->view, (std::string(kAppOrigin) + "/" + kEntryDocument).c_str());
  gtk_widget_show_all(app->window);
}

// The page's window fit asks for sizes through the command channel; GTK's are logical, the
// channel's physical.
class GtkShellWindow final : public ShellWindow {
 public:
  explicit GtkShellWindow(App* app) : app_(app) {}

  // The page's inner size is the web view's: the window also holds the menu bar above it.
  WindowSize inner_size() override {
    // A zero size once the window is gone.
    if (!app_->window) return {};
    const auto [width, height] = view_size();
    int scale = gtk_widget_get_scale_factor(app_->window);
    // GTK's scale factor is an integer: an 800×600 logical view at scale 2 reports 1600×1200.
    return {width * scale, height * scale};
  }
  double scale_factor() override {
    return app_->window ? gtk_widget_get_scale_factor(app_->window) : 1;
  }
  std::optional<WindowSize> monitor_work_area() override {
    if (!app_->window) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(app_->window);
    GdkWindow* surface = gtk_widget_get_window(app_->window);
    // Before the window is realized it has no GdkWindow, so the primary monitor stands in.
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                  : gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return WindowSize{area.width * scale, area.height * scale};
  }
  // Takes logical sizes for the view, then adds the current menu height so that the view, not the
  // whole window, ends up that size.
  void set_inner_size(double logical_width, double logical_height) override {
    if (!app_->window) return;
    int window_width = 0;
    int window_height = 0;
    gtk_window_get_size(GTK_WINDOW(app_->window), &window_width, &window_height);
    // Derived from the window height minus the view height and clamped at 0: with a 700-pixel
    // window and a 670-pixel view it is 30, so a request of 800.4×600.6 resizes the window to
    // 800×631.
    const int menu_height = std::max(0, window_height - view_size().second);
    gtk_window_resize(GTK_WINDOW(app_->window), static_cast<int>(std::lround(logical_width)),
                      static_cast<int>(std::lround(logical_height)) + menu_height);
  }

 private:
  // The web view's logical size; before it is laid out, the window's.
  std::pair<int, int> view_size() const {
    // Before the view is realized it has no allocation, so the window size is used, which makes
    // the menu height above come out as 0.
    GtkWidget* view = app_->view ? GTK_WIDGET(app_->view) : nullptr;
    if (view && gtk_widget_get_realized(view)) {
      return {gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(app_->window), &width, &height);
    return {width, height};
  }

  App* app_;
};

// Hands a task to the window's loop from any thread.
void run_on_window_thread(BackgroundCommands::Task task) {
  // A null context means the default main context, which gtk_main runs. The task is moved to the
  // heap, run once (G_SOURCE_REMOVE), then deleted by the destroy notify; if the task never runs,
  // it is still freed.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<BackgroundCommands::Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new BackgroundCommands::Task(std::move(task)),
      [](gpointer data) { delete static_cast<BackgroundCommands::Task*>(data); });
}

// Used both for Unix signals and for idle callbacks; returning G_SOURCE_REMOVE makes each one fire
// once.
gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Runs the window until it quits and reports through restart whether the caller should start
// again; returns 1 only when GTK cannot open a display.
int run_window_app(int argc, char** argv, WindowSetup& setup, bool& restart) {
  App app;
  app.setup = &setup;
  // The policy is built from the backend port and the loopback HTTP origins, and serve_request
  // attaches it to every response.
  app.csp =
      content_security_policy(setup.backend_port, loopback_http_origins(setup.services->addresses));
  app.token = random_token();

  // Restart and exit answer the page first, then leave the loop.
  setup.services->exit_app = [] { g_idle_add(quit_on_signal, nullptr); };
  app.background = std::make_unique<BackgroundCommands>(run_on_window_thread);
  // Events may be raised from any thread, so they are posted through the background queue onto the
  // window thread; name and detail are copied into the task, while App is captured by reference
  // and outlives the loop.
  setup.services->send_event = [&app](const std::string& name,
                                      const nlohmann::ordered_json& detail) {
    app.background->post([&app, name, detail] { send_page_event(&app, name, detail); });
  };
  setup.services->restart_app = [&app] {
    app.restart = true;
    g_idle_add(quit_on_signal, nullptr);
  };

  // Fails when no display can be opened; nothing has been built at this point.
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "Cannot open the display\n";
    return 1;
  }
  // These signals end the loop the same way a quit does, so the cleanup below still runs.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, quit_on_signal, nullptr);
  }
  build_window(&app);
  GtkShellWindow shell_window(&app);
  // shell_window lives on this stack frame, so services only point to it while the loop runs and
  // are cleared right after.
  setup.services->window = &shell_window;
  gtk_main();
  setup.services->window = nullptr;
  // Quit, a signal or the last window closed: the application is exiting. A download under way
  // is ended, and no command's thread outlives the window.
  cancel_background_commands(*setup.services);
  // Stopped after the commands are cancelled and before send_event is cleared.
  app.background->stop();
  setup.services->send_event = nullptr;
  // Called here as well, since a quit from a signal or from exit_app leaves the loop without
  // passing through delete-event.
  stop_backend(&app);
  // The window still exists when the loop ended by quit rather than by closing it.
  if (app.window) gtk_widget_destroy(app.window);
  restart = app.restart;
  return 0;
}

}  // namespace talvane::desktop
