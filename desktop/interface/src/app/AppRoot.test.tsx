import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthSession } from "../shared/auth/authSession";
import { fakeAuth } from "../test/fakeAuth";
import { idleAppState, runningAppState } from "../test/appStates";
import { fakeFetch, jsonResponse, type RecordedCall } from "../test/fakeBackend";
import { installFakeShell, removeFakeShell, type FakeHandler } from "../test/fakeShell";
import { AppRoot } from "./AppRoot";
import { FailureGuard } from "./FailureGuard";
import { createServices } from "./services";

const signedIn: AuthSession = {
  access_token: "token-1",
  refresh_token: "refresh-1",
  expires_at: 4_000_000_000,
  user: { id: "user-1", email: "ana@example.com" },
};

const idle = idleAppState;

function start(options: {
  session: AuthSession | null;
  route?: (call: RecordedCall) => Response | Promise<Response>;
  shell?: Record<string, FakeHandler>;
}) {
  const invoke = options.shell ? installFakeShell(options.shell) : undefined;
  const auth = fakeAuth(options.session);
  const backend = fakeFetch(options.route ?? (() => jsonResponse(idle)));
  const services = createServices(auth, backend.fetch);
  render(
    <FailureGuard>
      <AppRoot services={services} />
    </FailureGuard>,
  );
  return { auth, backend, invoke, services };
}

// Lets promises and timers up to `ms` run, with React's updates applied.
const advance = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  // The other screens' cases start past the first-run guide; its own cases clear this.
  localStorage.setItem("talvane_onboarding_completed_v1:user-1", "true");
});
afterEach(() => {
  toast.dismiss();
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe("screen choice inside the shell", () => {
  it("shows 'Starting Talvane…' while the backend fails, and 'Retry now' asks again at once", async () => {
    const { invoke } = start({
      session: null,
      shell: {
        ensure_backend_started: () => {
          throw "Failed to start the backend: port 8790 is taken";
        },
      },
    });
    await advance();
    expect(screen.getByText("Starting Talvane…")).toBeTruthy();
    expect(screen.getByText("Talvane is retrying automatically. This can take a moment after an update.")).toBeTruthy();
    const ensures = () => invoke!.mock.calls.filter(([name]) => name === "ensure_backend_started").length;
    expect(ensures()).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Retry now" }));
    await advance();
    expect(ensures()).toBe(2);
    await advance(2_500);
    expect(ensures()).toBe(3);
  });

  it("shows the sign-in screen once the backend is up, and grows a short window to 600 px", async () => {
    const { backend, invoke } = start({
      session: null,
      shell: {
        ensure_backend_started: { running: true },
        window_inner_size: { width: 1120, height: 1000 },
        window_scale_factor: 2,
        window_current_monitor: { workArea: { width: 3000, height: 1800 } },
        window_set_inner_size: null,
      },
    });
    await advance(300);
    expect(screen.getByTestId("sign-in-screen")).toBeTruthy();
    expect(backend.calls).toHaveLength(0);
    const resizes = invoke!.mock.calls.filter(([name]) => name === "window_set_inner_size");
    expect(resizes.length).toBeGreaterThan(0);
    expect(resizes[0][1]).toEqual({ width: 560, height: 600 });
  });
});

describe("screen choice outside the shell", () => {
  it("counts the backend as ready at once; signed out it asks for no app state", async () => {
    const { backend } = start({ session: null });
    await advance();
    expect(screen.getByTestId("sign-in-screen")).toBeTruthy();
    expect(backend.calls).toHaveLength(0);
  });

  it("signed in, loads the fresh app state and shows the main layout", async () => {
    const { backend } = start({ session: signedIn });
    await advance();
    expect(screen.getByRole("button", { name: "Back to main" })).toBeTruthy();
    expect(screen.getByTestId("main-view")).toBeTruthy();
    expect(backend.calls[0].url).toBe("http://127.0.0.1:8790/api/app-state?fresh=1");
    expect(backend.calls[0].headers.get("Authorization")).toBe("Bearer token-1");
    expect(backend.calls[0].headers.has("X-Talvane-Desktop-Version")).toBe(false);
  });

  it("a session already running shows the running screen and polls at once", async () => {
    const running = runningAppState("testing");
    const { backend } = start({
      session: signedIn,
      route: (call) => (call.url.includes("live-state") ? jsonResponse({ sessionStatus: running.sessionStatus }) : jsonResponse(running)),
    });
    await advance();
    expect(screen.getByTestId("running-screen")).toBeTruthy();
    await advance(650);
    expect(backend.calls.map((c) => c.url.replace("http://127.0.0.1:8790", ""))).toEqual([
      "/api/app-state?fresh=1",
      "/api/session/live-state",
    ]);
  });

  it("an app state without user signs out locally with 'Your session expired. Sign in again'", async () => {
    localStorage.setItem("sb-project-auth-token", "{}");
    window.history.replaceState(null, "", "/?code=abc#access_token=x");
    const { auth } = start({ session: signedIn, route: () => jsonResponse({ ...idle, user: undefined }) });
    await advance();
    expect(screen.getByTestId("sign-in-screen")).toBeTruthy();
    expect(screen.getByText("Your session expired. Sign in again")).toBeTruthy();
    expect(auth.signOutLocal).toHaveBeenCalled();
    expect(localStorage.getItem("sb-project-auth-token")).toBeNull();
    expect(window.location.search + window.location.hash).toBe("");
    expect(screen.queryByText("Talvane could not load")).toBeNull();
  });

  it("shows the load error after five failed attempts; a failed Refresh keeps it, a good one shows the main layout", async () => {
    let healthy = false;
    start({
      session: signedIn,
      route: () => (healthy ? jsonResponse(idle) : jsonResponse({ error: "Database locked" }, 503, "Service Unavailable")),
    });
    await advance();
    expect(screen.getByText("Loading Talvane…")).toBeTruthy();
    await advance(5_400);
    expect(screen.getByText("Talvane could not load")).toBeTruthy();
    const message = "Failed to fetch app state (503 Service Unavailable): Database locked";
    expect(screen.getByText(message)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await advance();
    expect(screen.getByText(message)).toBeTruthy();

    healthy = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await advance();
    expect(screen.getByTestId("main-view")).toBeTruthy();
  });
});

describe("external-action toast", () => {
  const openedExternally = async (url: string) => {
    act(() => void window.dispatchEvent(new CustomEvent("talvane:external-url-opened", { detail: { url } })));
    await advance(100);
  };

  it("Refresh takes over a pending browser sign-in", async () => {
    const pending = { access_token: "a", refresh_token: "r", type: "signin" };
    const { auth } = start({
      session: null,
      route: (call) => (call.url.endsWith("/api/auth/external-session") ? jsonResponse({ ok: true, result: pending }) : jsonResponse(idle)),
    });
    await advance();
    await openedExternally("https://accounts.google.com/o/oauth2");
    expect(screen.getByText("Continue sign-in in your browser")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await advance(1_000);
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: "a", refresh_token: "r" });
    expect(screen.queryByText("Continue sign-in in your browser")).toBeNull();
  });

  it("Refresh with nothing pending reloads the app state and confirms", async () => {
    const { backend } = start({
      session: signedIn,
      route: (call) => (call.url.endsWith("/api/auth/external-session") ? jsonResponse({ ok: true, result: null }) : jsonResponse(idle)),
    });
    await advance();
    await openedExternally("https://talvane.app/support/");
    expect(screen.getByText("Return to Talvane when the external action is finished.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await advance(1_000);
    expect(screen.getByText("Talvane refreshed")).toBeTruthy();
    expect(backend.calls.map((c) => c.url.replace("http://127.0.0.1:8790", ""))).toEqual([
      "/api/app-state?fresh=1",
      "/api/auth/external-session",
      "/api/app-state?fresh=1",
    ]);
  });
});

describe("frame", () => {
  it("a newly signed-in user dismisses the external-action toast and the account-deleted keys", async () => {
    const { auth } = start({ session: null });
    await advance();
    act(() => void window.dispatchEvent(new CustomEvent("talvane:external-url-opened", { detail: { url: "https://talvane.app/" } })));
    await advance(100);
    expect(screen.getByText("Continue in your browser")).toBeTruthy();
    localStorage.setItem("talvane_account_deleted_message_v2", "deleted");
    auth.state.session = signedIn;
    act(() => auth.emit(signedIn, "SIGNED_IN"));
    await advance(1_000);
    // Dismissed toasts leave with an animation; they are marked removed at once.
    const shown = [...document.querySelectorAll("[data-sonner-toast]")].filter(
      (toast) => toast.getAttribute("data-removed") !== "true" && toast.textContent?.includes("Continue in your browser"),
    );
    expect(shown).toHaveLength(0);
    expect(localStorage.getItem("talvane_account_deleted_message_v2")).toBeNull();
    expect(screen.getByTestId("main-view")).toBeTruthy();
  });

  it("switching views loads a fresh app state and disables the button of the shown view", async () => {
    const { backend } = start({ session: signedIn });
    await advance();
    fireEvent.click(screen.getByRole("button", { name: "Open usage guide" }));
    await advance();
    expect(screen.getByTestId("guide-view")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Open usage guide" }) as HTMLButtonElement).disabled).toBe(true);
    expect(backend.calls).toHaveLength(2);
  });

  it("a rendering failure shows the failure box", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error("screen exploded");
    };
    const { container } = render(
      <FailureGuard>
        <Broken />
      </FailureGuard>,
    );
    expect(container.querySelector(".talvane-boot-error")?.textContent).toBe("Talvane could not start.\nscreen exploded");
  });
});

describe("personal voice", () => {
  it("a start refused for want of a voice opens the prompt, which opens the voice creator", async () => {
    const { backend } = start({
      session: signedIn,
      route: (call) =>
        call.url.endsWith("/api/session/test/start")
          ? jsonResponse({ ok: false, error: "Personal voice is required" }, 409)
          : jsonResponse({ ...idle, customVoice: { voiceId: null, ui_state: "none" } }),
    });
    await advance();
    fireEvent.click(screen.getByRole("button", { name: /^Listen/ }));
    await advance();
    expect(backend.calls.some((call) => call.url.endsWith("/api/session/test/start"))).toBe(true);
    const prompt = screen.getByRole("dialog", { name: "Create personal voice" });
    expect(prompt.textContent).toContain("Create your voice before starting test or broadcast");
    fireEvent.click(screen.getByRole("button", { name: "Create personal voice" }));
    await advance();
    const creator = screen.getByTestId("voice-creator");
    expect(creator.textContent).toContain("Step 1 of 3");
    expect((screen.getByLabelText("Voice sample language:") as HTMLSelectElement).value).toBe("Spanish");
  });
});

describe("first-run guide", () => {
  const guideTitle = () => screen.queryByRole("dialog")?.querySelector("h2")?.textContent ?? null;
  const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
  beforeEach(() => localStorage.clear());

  it("waits for the main view, walks its pages, and once completed stays closed for that user", async () => {
    const first = start({ session: signedIn });
    await advance();
    expect(guideTitle()).toBe("Welcome to Talvane");
    // It leaves the focus where it was.
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(false);
    // Tab from there reaches its own button, not the header's behind it.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Next" }));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await advance();
    expect(guideTitle()).toBe("Welcome to Talvane");
    for (const title of ["System sound", "Talvane Virtual Cable setup", "Listen mode", "Broadcast mode"]) {
      press("Next");
      await advance();
      expect(guideTitle()).toBe(title);
    }
    // The focus stayed on the one primary button: Return walks the guide to its end.
    expect(document.activeElement?.textContent).toBe("Got it");
    press("Got it");
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem("talvane_onboarding_completed_v1:user-1")).toBe("true");
    cleanup();
    first.services.store.setEnabled(false);

    start({ session: signedIn });
    await advance();
    expect(screen.getByTestId("main-view")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("is offered again to another user on the same machine, from its first page", async () => {
    localStorage.setItem("talvane_onboarding_completed_v1:user-1", "true");
    const { auth } = start({ session: signedIn });
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    const other: AuthSession = { ...signedIn, access_token: "token-2", user: { id: "user-2", email: "bo@example.com" } };
    auth.state.session = other;
    act(() => auth.emit(other, "SIGNED_IN"));
    await advance(1_000);
    expect(guideTitle()).toBe("Welcome to Talvane");
  });

  it("does not open over the running screen, and opens on the main view once the session ends", async () => {
    let current = runningAppState("testing");
    start({
      session: signedIn,
      route: (call) => jsonResponse(call.url.includes("live-state") ? { sessionStatus: current.sessionStatus } : current),
    });
    await advance();
    expect(screen.getByTestId("running-screen")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    current = idle;
    await advance(2_000);
    expect(screen.getByTestId("main-view")).toBeTruthy();
    expect(guideTitle()).toBe("Welcome to Talvane");
  });

  it("Back leads one page back, but not from the first counted page to the welcome page", async () => {
    start({ session: signedIn });
    await advance();
    press("Next");
    await advance();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    press("Next");
    await advance();
    press("Back");
    await advance();
    expect(guideTitle()).toBe("System sound");
  });
});
