import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idleAppState, runningAppState } from "../../test/appStates";
import { deferred } from "../../test/fakeBackend";
import type { AppState, LiveState, SettingsChange, TranslationSettings } from "../backend/appStateTypes";
import { BackendCallError } from "../backend/failures";
import { AppStateStore } from "./appStateStore";

const idle = idleAppState;
const running = runningAppState;

function fakeCalls(overrides: Partial<Record<string, (...args: never[]) => Promise<unknown>>> = {}) {
  const wrapped = Object.fromEntries(Object.entries(overrides).map(([name, fn]) => [name, vi.fn(fn)]));
  return {
    loadAppState: vi.fn(async (): Promise<AppState> => idle),
    updateSettings: vi.fn(async (change: SettingsChange): Promise<TranslationSettings> => ({ ...idle.settings, ...change })),
    startTest: vi.fn(async (): Promise<AppState> => running("testing")),
    startBroadcast: vi.fn(async (): Promise<AppState> => running("broadcasting")),
    stopSession: vi.fn(async (): Promise<AppState> => idle),
    liveState: vi.fn(async (): Promise<LiveState> => ({ sessionStatus: running("testing").sessionStatus, translationLog: [] })),
    ...wrapped,
  } as {
    loadAppState: ReturnType<typeof vi.fn<(fresh: boolean) => Promise<AppState>>>;
    updateSettings: ReturnType<typeof vi.fn<(change: SettingsChange) => Promise<TranslationSettings>>>;
    startTest: ReturnType<typeof vi.fn<() => Promise<AppState>>>;
    startBroadcast: ReturnType<typeof vi.fn<() => Promise<AppState>>>;
    stopSession: ReturnType<typeof vi.fn<() => Promise<AppState>>>;
    liveState: ReturnType<typeof vi.fn<() => Promise<LiveState>>>;
  };
}

async function loadedStore(calls = fakeCalls()) {
  const store = new AppStateStore(calls);
  store.setEnabled(true);
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("initial load", () => {
  it("retries after 400, 900, 1600 and 2500 ms and keeps the last failure", async () => {
    const times: number[] = [];
    let attempt = 0;
    const calls = fakeCalls({
      loadAppState: async () => {
        times.push(Date.now());
        attempt += 1;
        throw new Error(`attempt ${attempt} failed`);
      },
    });
    const store = new AppStateStore(calls);
    const start = Date.now();
    store.setEnabled(true);
    expect(store.get().isLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times.map((t) => t - start)).toEqual([0, 400, 1300, 2900, 5400]);
    expect(store.get()).toMatchObject({ isLoading: false, error: "attempt 5 failed", appState: null });
  });

  it("counts an attempt that hangs for 8 s as failed and then succeeds", async () => {
    const answers = [() => new Promise<AppState>(() => undefined), async () => idle];
    const calls = fakeCalls({ loadAppState: () => answers.shift()!() });
    const store = new AppStateStore(calls);
    store.setEnabled(true);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(store.get().isLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(401);
    expect(store.get()).toMatchObject({ isLoading: false, error: null, appState: idle });
    expect(calls.loadAppState).toHaveBeenCalledWith(true);
  });

  it("stops trying when disabled meanwhile, and a late answer is not stored", async () => {
    const first = deferred<AppState>();
    const calls = fakeCalls({ loadAppState: () => first.promise });
    const store = new AppStateStore(calls);
    store.setEnabled(true);
    store.setEnabled(false);
    first.resolve(idle);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.loadAppState).toHaveBeenCalledTimes(1);
    expect(store.get()).toEqual({ appState: null, isLoading: false, isRefreshing: false, error: null });
  });
});

describe("refresh", () => {
  it("replaces the state and clears the error; a failure leaves both", async () => {
    const calls = fakeCalls();
    const store = await loadedStore(calls);
    const fresh = { ...idle, translationLog: [{ id: "1", type: "translated", timestamp: "t", text: "hola" }] };
    calls.loadAppState.mockResolvedValueOnce(fresh);
    expect(await store.refreshAppState()).toBe(fresh);
    expect(calls.loadAppState).toHaveBeenLastCalledWith(false);
    calls.loadAppState.mockRejectedValueOnce(new Error("down"));
    const pending = store.refreshAppState(true);
    expect(store.get().isRefreshing).toBe(true);
    await expect(pending).rejects.toThrow("down");
    expect(store.get()).toMatchObject({ appState: fresh, isRefreshing: false });
  });
});

describe("live polling", () => {
  it("polls 650 ms after the previous poll finished, never two at once, and stops with the session", async () => {
    let inFlight = 0;
    let most = 0;
    const answers: ReturnType<typeof deferred<LiveState>>[] = [];
    const calls = fakeCalls({
      loadAppState: async () => running("testing"),
      liveState: () => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        const answer = deferred<LiveState>();
        answers.push(answer);
        return answer.promise.finally(() => (inFlight -= 1));
      },
    });
    const store = await loadedStore(calls);
    await vi.advanceTimersByTimeAsync(649);
    expect(answers).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers).toHaveLength(1);
    // a slow answer: no second poll while it is out
    await vi.advanceTimersByTimeAsync(5_000);
    expect(answers).toHaveLength(1);
    answers[0].resolve({
      sessionStatus: running("broadcasting").sessionStatus,
      translationLog: [{ id: "a", type: "translated", timestamp: "10:00", text: "hola" }],
    });
    await vi.advanceTimersByTimeAsync(649);
    expect(store.get().appState).toMatchObject({ previewState: "broadcasting", translationLog: [{ id: "a" }] });
    expect(answers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers).toHaveLength(2);
    answers[1].reject(new Error("network"));
    await vi.advanceTimersByTimeAsync(650);
    expect(answers).toHaveLength(3);
    expect(most).toBe(1);

    store.setEnabled(false);
    answers[2].resolve({ sessionStatus: running("testing").sessionStatus });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(answers).toHaveLength(3);
    expect(store.get().appState).toBeNull();
  });

  it("a live answer that is not running loads the fresh state, which ends polling", async () => {
    const calls = fakeCalls({ loadAppState: async () => running("testing") });
    calls.liveState.mockResolvedValue({ sessionStatus: { ...idle.sessionStatus! }, translationLog: [] });
    const store = await loadedStore(calls);
    calls.loadAppState.mockResolvedValue(idle);
    await vi.advanceTimersByTimeAsync(650);
    expect(store.get().appState).toBe(idle);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls.liveState).toHaveBeenCalledTimes(1);
  });

  it("keeps the previous preview state when the live mode is not a running mode", async () => {
    const calls = fakeCalls({ loadAppState: async () => running("testing") });
    calls.liveState.mockResolvedValue({
      sessionStatus: { running: true, ready: false, mode: null, error: null, warning: "slow" },
    });
    const store = await loadedStore(calls);
    await vi.advanceTimersByTimeAsync(650);
    expect(store.get().appState).toMatchObject({ previewState: "testing", sessionStatus: { warning: "slow" } });
  });
});

describe("optimistic settings", () => {
  it("an earlier answer arriving late does not overwrite the later change, nor does its failure roll it back", async () => {
    const calls = fakeCalls();
    const store = await loadedStore(calls);
    const first = deferred<TranslationSettings>();
    const second = deferred<TranslationSettings>();
    calls.updateSettings.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);

    const a = store.updateAppSettings({ toLanguage: "French" });
    expect(store.get().appState?.settings?.toLanguage).toBe("French");
    const b = store.updateAppSettings({ toLanguage: "German" });
    second.resolve({ ...idle.settings, toLanguage: "German" });
    await b;
    first.reject(new Error("Failed to update settings"));
    await expect(a).rejects.toThrow("Failed to update settings");
    expect(store.get().appState?.settings?.toLanguage).toBe("German");
  });

  it("puts the previous settings back when the newest change fails", async () => {
    const calls = fakeCalls();
    const store = await loadedStore(calls);
    calls.updateSettings.mockRejectedValueOnce(new Error("no"));
    await expect(store.updateAppSettings({ latencyMode: "fast" })).rejects.toThrow("no");
    expect(store.get().appState?.settings).toEqual(idle.settings);
  });
});

describe("start and stop", () => {
  it("a stop pressed while a start is in flight: the start's answer is not stored", async () => {
    const calls = fakeCalls();
    const store = await loadedStore(calls);
    const start = deferred<AppState>();
    calls.startBroadcast.mockReturnValueOnce(start.promise);
    const starting = store.startBroadcast();
    const stopping = store.stop();
    expect(store.get().appState?.previewState).toBe("quick_expanded");
    await stopping;
    start.resolve(running("broadcasting"));
    await starting;
    expect(store.get().appState?.previewState).toBe("quick_expanded");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls.liveState).not.toHaveBeenCalled();
  });

  it("a failed start stores the state it carries before the failure reaches the caller", async () => {
    const calls = fakeCalls();
    const store = await loadedStore(calls);
    const carried = { ...idle, sessionStatus: { ...idle.sessionStatus!, error: "No personal voice" } };
    calls.startTest.mockRejectedValueOnce(new BackendCallError("No personal voice", { state: carried }));
    await expect(store.startTest()).rejects.toThrow("No personal voice");
    expect(store.get().appState).toBe(carried);
  });

  it("stop switches to idle at once and tries one more fresh load when the stop fails", async () => {
    const calls = fakeCalls({ loadAppState: async () => running("testing") });
    const store = await loadedStore(calls);
    calls.stopSession.mockRejectedValueOnce(new Error("Failed to stop session"));
    calls.loadAppState.mockRejectedValueOnce(new Error("still down"));
    const stopping = store.stop();
    expect(store.get().appState).toMatchObject({
      previewState: "quick_expanded",
      sessionStatus: { running: false, ready: false, mode: null, error: null, warning: null },
    });
    await expect(stopping).rejects.toThrow("Failed to stop session");
    expect(calls.loadAppState).toHaveBeenCalledTimes(2);
    expect(store.get().appState?.previewState).toBe("quick_expanded");
  });
});

describe("unverified follow-up and the verified snapshot", () => {
  const unverified = (email: string): AppState => ({
    ...idle,
    user: { email },
    userStatus: { isLoggedIn: true, email, status_verified: "no" },
  });

  it("loads again 900 ms later, once per user key", async () => {
    const calls = fakeCalls({ loadAppState: async () => unverified("ana@example.com") });
    const store = await loadedStore(calls);
    await vi.advanceTimersByTimeAsync(899);
    expect(calls.loadAppState).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.loadAppState).toHaveBeenCalledTimes(2);
    await store.refreshAppState(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls.loadAppState).toHaveBeenCalledTimes(3);

    calls.loadAppState.mockResolvedValue(unverified("bo@example.com"));
    await store.refreshAppState(true);
    await vi.advanceTimersByTimeAsync(900);
    expect(calls.loadAppState).toHaveBeenCalledTimes(5);
  });

  it("drops a pending follow-up when the status becomes verified", async () => {
    const calls = fakeCalls({ loadAppState: async () => unverified("ana@example.com") });
    const store = await loadedStore(calls);
    calls.loadAppState.mockResolvedValue(idle);
    await store.refreshAppState(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls.loadAppState).toHaveBeenCalledTimes(2);
  });

  it("remembers the last verified state", async () => {
    const store = await loadedStore();
    expect(store.getVerified()).toMatchObject({ userKey: "ana@example.com", state: idle });
  });
});
