// Runs before the interface bundle and stays for the life of the page: anything that stops the
// interface from starting (an asset that did not load, an uncaught error, an unhandled rejection,
// a bundle that never mounted) replaces the page with a readable failure box.
(function () {
  "use strict";
  var MOUNT_CHECK_MS = 12000;

  function showFailure(message) {
    var root = document.getElementById("root");
    if (!root) {
      // A failure in the page head comes before the root exists: show it once the page is parsed.
      if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", function () {
          showFailure(message);
        });
      }
      return;
    }
    var box = document.createElement("div");
    box.className = "talvane-boot talvane-boot-error";
    box.textContent = "Talvane could not start.\n" + message;
    root.replaceChildren(box);
  }

  function messageOf(value) {
    return value && typeof value.message === "string" && value.message ? value.message : "";
  }

  window.addEventListener(
    "error",
    function (event) {
      // Load failures of elements arrive here in the capture phase with the element as target.
      var element = event.target && event.target.nodeType === 1 ? event.target : null;
      if (element) {
        var isScript = element.tagName === "SCRIPT";
        var isStyleSheet = element.tagName === "LINK" && /stylesheet/i.test(element.rel || "");
        if (isScript || isStyleSheet) {
          var source = element.src || element.href || "";
          showFailure("Failed to load " + element.tagName.toLowerCase() + ": " + source);
        }
        return; // an image or media element that failed is not fatal
      }
      showFailure(messageOf(event.error) || event.message || "Unknown error (no message was given)");
    },
    true,
  );

  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    var text = messageOf(reason) || (reason !== undefined && reason !== null ? String(reason) : "");
    showFailure(text || "Unhandled promise rejection");
  });

  window.setTimeout(function () {
    var root = document.getElementById("root");
    var mounted = document.documentElement.dataset.talvaneMounted === "true";
    var stillBooting = root && root.querySelector(".talvane-boot:not(.talvane-boot-error)");
    if (!mounted && stillBooting) {
      showFailure("Frontend bundle did not finish loading. Check packaged asset paths and WebView logs.");
    }
  }, MOUNT_CHECK_MS);
})();
