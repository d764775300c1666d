import { afterEach, describe, expect, it, vi } from "vitest";
import type { AuthClient, AuthSession } from "../auth/authSession";
import { fakeFetch, jsonResponse } from "../../test/fakeBackend";
import { createAuthHeaderSource } from "./authHeaders";
import { baseUrlFor, createBackendClient } from "./backendClient";

const settings = {
  localApiBaseUrl: "http://127.0.0.1:8790",
  hostedApiBaseUrl: "https://hosted.test",
  interfaceVersion: "0.2.8",
  desktopPlatform: "linux-x86_64",
};

function authClient(sessions: { get?: () => Promise<AuthSession | null>; refresh?: () => Promise<AuthSession | null> }) {
  return {
    getSession: vi.fn(sessions.get ?? (async () => null)),
    refreshSession: vi.fn(sessions.refresh ?? (async () => null)),
  } satisfies Pick<AuthClient, "getSession" | "refreshSession">;
}

const session = (token: string, expiresInS = 3600): AuthSession => ({
  access_token: token,
  expires_at: Math.floor(Date.now() / 1000) + expiresInS,
  user: { id: "u1" },
});

afterEach(() => {
  vi.useRealTimers();
});

describe("base URL by path", () => {
  it.each([
    ["/api/app-state?fresh=1", "http://127.0.0.1:8790"],
    ["/api/account/delete?reason=a/api/x", "https://hosted.test"],
    ["/api/account/change-password", "https://hosted.test"],
    ["/api/desktop/update-policy/linux/x86_64/0.2.8", "https://hosted.test"],
    ["/api/settings?next=/api/account/", "http://127.0.0.1:8790"],
    ["/api/accounts", "http://127.0.0.1:8790"],
    ["/api/desktop", "http://127.0.0.1:8790"],
  ])("%s goes to %s", (path, base) => {
    expect(baseUrlFor(path, settings)).toBe(base);
  });
});

describe("request headers", () => {
  afterEach(() => {
    delete window.talvane;
  });

  it("adds the desktop headers only inside the shell, and the session token", async () => {
    const backend = fakeFetch(() => jsonResponse({}));
    const auth = createAuthHeaderSource(authClient({ get: async () => session("tok-1") }));
    for (const inside of [true, false]) {
      const request = createBackendClient({ settings, authHeaders: auth, isInsideShell: () => inside, fetch: backend.fetch });
      await request("/api/app-state?fresh=0", { headers: { Accept: "application/json" } });
    }
    const [inside, outside] = backend.calls;
    expect(inside.url).toBe("http://127.0.0.1:8790/api/app-state?fresh=0");
    expect(inside.headers.get("X-Talvane-Desktop-Version")).toBe("0.2.8");
    expect(inside.headers.get("X-Talvane-Desktop-Platform")).toBe("linux-x86_64");
    expect(outside.headers.has("X-Talvane-Desktop-Version")).toBe(false);
    for (const call of backend.calls) {
      expect(call.headers.get("Authorization")).toBe("Bearer tok-1");
      expect(call.headers.get("Accept")).toBe("application/json");
    }
  });

  it("lets the session token replace a caller's Authorization header", async () => {
    const backend = fakeFetch(() => jsonResponse({}));
    const auth = createAuthHeaderSource(authClient({ get: async () => session("tok-1") }));
    const request = createBackendClient({ settings, authHeaders: auth, isInsideShell: () => false, fetch: backend.fetch });
    await request("/api/settings", { headers: { authorization: "Bearer stale" } });
    expect(backend.calls[0].headers.get("Authorization")).toBe("Bearer tok-1");
  });

  it("sends no Authorization without a session", async () => {
    const backend = fakeFetch(() => jsonResponse({}));
    const auth = createAuthHeaderSource(authClient({}));
    const request = createBackendClient({ settings, authHeaders: auth, isInsideShell: () => false, fetch: backend.fetch });
    await request("/api/health");
    expect(backend.calls[0].headers.has("Authorization")).toBe(false);
  });
});

describe("401 answers", () => {
  it("refreshes the session and repeats the request once with the new token", async () => {
    const backend = fakeFetch((call) =>
      call.headers.get("Authorization") === "Bearer fresh" ? jsonResponse({ ok: true }) : jsonResponse({}, 401),
    );
    const client = authClient({ get: async () => session("old"), refresh: async () => session("fresh") });
    const request = createBackendClient({
      settings,
      authHeaders: createAuthHeaderSource(client),
      isInsideShell: () => false,
      fetch: backend.fetch,
    });
    const response = await request("/api/settings", { method: "PATCH", body: "{}" });
    expect(response.status).toBe(200);
    expect(backend.calls.map((c) => [c.method, c.headers.get("Authorization"), c.body])).toEqual([
      ["PATCH", "Bearer old", "{}"],
      ["PATCH", "Bearer fresh", "{}"],
    ]);
    expect(client.refreshSession).toHaveBeenCalledTimes(1);
  });

  it("hands a second 401 to the caller, repeating without Authorization when the refresh fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const backend = fakeFetch(() => jsonResponse({ error: "no" }, 401, "Unauthorized"));
    const client = authClient({
      get: async () => session("old"),
      refresh: async () => {
        throw new Error("refresh token revoked");
      },
    });
    const request = createBackendClient({
      settings,
      authHeaders: createAuthHeaderSource(client),
      isInsideShell: () => false,
      fetch: backend.fetch,
    });
    const response = await request("/api/app-state?fresh=1");
    expect(response.status).toBe(401);
    expect(backend.calls).toHaveLength(2);
    expect(backend.calls[1].headers.has("Authorization")).toBe(false);
    expect(errors).toHaveBeenCalledWith("AUTH REFRESH ERROR:", expect.any(Error));
  });
});

describe("sign-in header cache", () => {
  it("reuses headers for 15 s, then asks the auth client again", async () => {
    vi.useFakeTimers();
    const client = authClient({ get: async () => session("tok") });
    const auth = createAuthHeaderSource(client);
    await auth.current();
    vi.advanceTimersByTime(14_999);
    await auth.current();
    expect(client.getSession).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await auth.current();
    expect(client.getSession).toHaveBeenCalledTimes(2);
  });

  it.each([
    [60, 2],
    [61, 1],
  ])("a session expiring in %i s is asked for again: %i lookups", async (expiresInS, lookups) => {
    const client = authClient({ get: async () => session("tok", expiresInS) });
    const auth = createAuthHeaderSource(client);
    await auth.current();
    await auth.current();
    expect(client.getSession).toHaveBeenCalledTimes(lookups);
  });

  it("shares one lookup among concurrent callers", async () => {
    let answer!: (s: AuthSession) => void;
    const client = authClient({ get: () => new Promise((resolve) => (answer = resolve)) });
    const auth = createAuthHeaderSource(client);
    const all = Promise.all([auth.current(), auth.current(), auth.current()]);
    answer(session("shared"));
    expect(await all).toEqual(Array(3).fill({ Authorization: "Bearer shared" }));
    expect(client.getSession).toHaveBeenCalledTimes(1);
  });

  it("logs a failed lookup and gives no header", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const auth = createAuthHeaderSource(
      authClient({
        get: async () => {
          throw new Error("storage broken");
        },
      }),
    );
    expect(await auth.current()).toEqual({});
    expect(errors).toHaveBeenCalledWith("AUTH SESSION ERROR:", expect.any(Error));
  });

  it("rebuilds at once when the session changes, and empties on a session without a token", async () => {
    const client = authClient({ get: async () => session("first") });
    const auth = createAuthHeaderSource(client);
    await auth.current();
    auth.sessionChanged(session("second"));
    expect(await auth.current()).toEqual({ Authorization: "Bearer second" });
    auth.sessionChanged({ access_token: null });
    await auth.current();
    expect(client.getSession).toHaveBeenCalledTimes(2);
  });
});
