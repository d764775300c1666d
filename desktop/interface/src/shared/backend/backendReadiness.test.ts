import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/fakeBackend";
import { BackendReadiness, type ReadinessShell } from "./backendReadiness";

class Absent extends Error {}

function shell(handlers: Record<string, () => Promise<unknown>>, inside = true) {
  const invoke = vi.fn((name: string) => handlers[name]());
  const fake: ReadinessShell = {
    isInsideShell: () => inside,
    isChannelAbsent: (e) => e instanceof Absent,
    invoke: invoke as ReadinessShell["invoke"],
  };
  return { fake, invoke };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ensure the backend", () => {
  it("outside the shell counts as ready at once, without any command", async () => {
    const { fake, invoke } = shell({}, false);
    const readiness = new BackendReadiness(fake);
    expect(await readiness.ensure()).toBe(true);
    expect(readiness.get()).toEqual({ ready: true, error: null });
    expect(invoke).not.toHaveBeenCalled();
  });

  it("makes one shell call for two callers at the same moment", async () => {
    const started = deferred<unknown>();
    const { fake, invoke } = shell({ ensure_backend_started: () => started.promise });
    const readiness = new BackendReadiness(fake);
    const both = Promise.all([readiness.ensure(), readiness.ensure()]);
    started.resolve({ running: true, managed: true, apiUrl: "http://127.0.0.1:8790", message: "" });
    expect(await both).toEqual([true, true]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(readiness.get().ready).toBe(true);
  });

  it("only checks the status when already ready and running", async () => {
    const { fake, invoke } = shell({
      ensure_backend_started: async () => ({ running: true }),
      backend_status: async () => ({ running: true }),
    });
    const readiness = new BackendReadiness(fake);
    await readiness.ensure();
    await readiness.ensure();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["ensure_backend_started", "backend_status"]);
  });

  it.each([
    ["the start answer says not running", async () => ({ running: false }), "Backend is not reachable"],
    ["the start fails with a sentence", async () => Promise.reject(new Error("Failed to start backend: gone")), "Failed to start backend: gone"],
    ["the start fails without text", async () => Promise.reject(new Error("")), "Backend failed to start"],
  ])("when %s the error is set", async (_name, start, error) => {
    const { fake } = shell({ ensure_backend_started: start });
    const readiness = new BackendReadiness(fake);
    expect(await readiness.ensure()).toBe(false);
    expect(readiness.get()).toEqual({ ready: false, error });
  });

  it("gives up waiting for the start after 45 s", async () => {
    const { fake } = shell({ ensure_backend_started: () => new Promise(() => undefined) });
    const readiness = new BackendReadiness(fake);
    const result = readiness.ensure();
    await vi.advanceTimersByTimeAsync(44_999);
    expect(readiness.get().error).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
    expect(readiness.get().error).toBe("Talvane is still starting. This can take a moment after an update.");
  });

  it("gives up on a status check after 3 s and does not go on to start", async () => {
    let statusCalls = 0;
    const { fake, invoke } = shell({
      ensure_backend_started: async () => ({ running: true }),
      backend_status: () => {
        statusCalls += 1;
        return new Promise(() => undefined);
      },
    });
    const readiness = new BackendReadiness(fake);
    await readiness.ensure();
    const second = readiness.ensure();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await second).toBe(false);
    expect(readiness.get()).toEqual({ ready: false, error: "Backend status check timed out" });
    expect(statusCalls).toBe(1);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("counts as ready when the command channel turns out to be absent", async () => {
    const { fake } = shell({ ensure_backend_started: async () => Promise.reject(new Absent("no channel")) });
    const readiness = new BackendReadiness(fake);
    expect(await readiness.ensure()).toBe(true);
    expect(readiness.get().ready).toBe(true);
  });

  it("retries 2.5 s after a failure until the backend is up, then stops retrying", async () => {
    const answers = [{ running: false }, { running: false }, { running: true }];
    const { fake, invoke } = shell({ ensure_backend_started: async () => answers.shift() });
    const readiness = new BackendReadiness(fake);
    await readiness.ensure();
    await vi.advanceTimersByTimeAsync(2_499);
    expect(invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(readiness.get()).toEqual({ ready: true, error: null });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(invoke).toHaveBeenCalledTimes(3);
  });
});
