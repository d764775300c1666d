// The boot script is plain JavaScript served beside the bundle; it runs here in a fresh page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import script from "../../public/boot-diagnostics.js?raw";
const listeners: [string, EventListenerOrEventListenerObject, boolean][] = [];

function bootPage() {
  document.body.innerHTML = `<div id="root"><div class="talvane-boot">Loading Talvane…</div></div>`;
  delete document.documentElement.dataset.talvaneMounted;
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
    listeners.push([type, listener!, options === true]);
    add(type, listener, options);
  });
  new Function(script)();
}

const shown = () => document.querySelector("#root .talvane-boot-error")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  bootPage();
});
afterEach(() => {
  for (const [type, listener, capture] of listeners.splice(0)) window.removeEventListener(type, listener, capture);
  vi.useRealTimers();
});

describe("boot diagnostics", () => {
  it("shows the bundle message after 12 s when nothing mounted", () => {
    vi.advanceTimersByTime(11_999);
    expect(shown()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(shown()).toBe(
      "Talvane could not start.\nFrontend bundle did not finish loading. Check packaged asset paths and WebView logs.",
    );
    expect(document.querySelectorAll("#root > *")).toHaveLength(1);
  });

  it.each([
    ["the interface mounted", () => (document.documentElement.dataset.talvaneMounted = "true")],
    ["the boot box is gone", () => (document.getElementById("root")!.innerHTML = "<main>app</main>")],
  ])("leaves the page alone after 12 s when %s", (_name, change) => {
    change();
    vi.advanceTimersByTime(12_000);
    expect(shown()).toBeNull();
  });

  it("names a script that failed to load", () => {
    const tag = document.createElement("script");
    tag.src = "http://127.0.0.1/assets/index.js";
    document.head.appendChild(tag);
    tag.dispatchEvent(new Event("error"));
    expect(shown()).toBe("Talvane could not start.\nFailed to load script: http://127.0.0.1/assets/index.js");
  });

  it.each([
    [{ error: new Error("boom"), message: "Uncaught Error: boom" }, "boom"],
    [{ message: "Script error." }, "Script error."],
    [{}, "Unknown error (no message was given)"],
  ])("shows an uncaught error %#", (init, text) => {
    window.dispatchEvent(new ErrorEvent("error", init));
    expect(shown()).toBe(`Talvane could not start.\n${text}`);
  });

  it.each([
    [new Error("lost"), "lost"],
    ["plain reason", "plain reason"],
    [undefined, "Unhandled promise rejection"],
  ])("shows an unhandled rejection %#", (reason, text) => {
    const event = new Event("unhandledrejection") as Event & { reason: unknown };
    event.reason = reason;
    window.dispatchEvent(event);
    expect(shown()).toBe(`Talvane could not start.\n${text}`);
  });
});
