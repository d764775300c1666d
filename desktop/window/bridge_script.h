#pragma once
// The script put into the shell's own page before anything else runs: `window.talvane.invoke(name,
// args)` returns a promise that resolves with the command's JSON result or rejects with its error
// sentence.

#include <string>

namespace talvane::desktop {

// `token` is a per-run secret the channel checks, so only messages sent through this bridge in the
// top-level document are accepted (a framed page from elsewhere never sees it).
inline std::string bridge_script(const std::string& token) {
  return R"JS((() => {
  const token = ")JS" +
         token + R"JS(";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.talvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  function invoke(name, args) {
    try {
      return post({ token, name: String(name), args: args === undefined ? null : args }).then(
        (text) => {
          const reply = JSON.parse(text);
          return reply.ok ? reply.value : Promise.reject(reply.error);
        }
      );
    } catch (error) {
      return Promise.reject(String(error));
    }
  }
  Object.defineProperty(window, "talvane", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace talvane::desktop
