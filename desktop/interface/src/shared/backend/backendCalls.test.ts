import { describe, expect, it } from "vitest";
import { fakeFetch, jsonResponse } from "../../test/fakeBackend";
import type { BackendRequest } from "./backendClient";
import { createBackendCalls } from "./backendCalls";
import { BackendCallError } from "./failures";

function callsAnswering(route: Parameters<typeof fakeFetch>[0]) {
  const backend = fakeFetch(route);
  const request: BackendRequest = (path, init) => backend.fetch(path, init);
  return { calls: createBackendCalls(request), seen: backend.calls };
}

const text = (body: string, status: number, statusText: string) => new Response(body, { status, statusText });

describe("app state failures (status text form)", () => {
  it.each([
    [text('{"error":"Backend busy","message":"m"}', 503, "Service Unavailable"), "Failed to fetch app state (503 Service Unavailable): Backend busy"],
    [text('{"message":"Token expired"}', 401, "Unauthorized"), "Failed to fetch app state (401 Unauthorized): Token expired"],
    [text("<html>gateway</html>", 502, "Bad Gateway"), "Failed to fetch app state (502 Bad Gateway): <html>gateway</html>"],
    [text("", 500, "Internal Server Error"), "Failed to fetch app state (500 Internal Server Error)"],
  ])("%#", async (response, message) => {
    const { calls } = callsAnswering(() => response);
    await expect(calls.loadAppState(true)).rejects.toThrow(message);
  });

  it("asks for the fresh or cached state", async () => {
    const { calls, seen } = callsAnswering(() => jsonResponse({ previewState: "quick_expanded" }));
    await calls.loadAppState(true);
    await calls.loadAppState(false);
    expect(seen.map((c) => c.url)).toEqual(["/api/app-state?fresh=1", "/api/app-state?fresh=0"]);
  });
});

describe("session starts (body form)", () => {
  it("returns the state on success", async () => {
    const { calls, seen } = callsAnswering(() => jsonResponse({ ok: true, state: { previewState: "testing" } }));
    expect(await calls.startTest()).toEqual({ previewState: "testing" });
    expect(seen[0]).toMatchObject({ url: "/api/session/test/start", method: "POST", body: undefined });
  });

  it.each([
    [jsonResponse({ error: "No voice", state: { previewState: "quick_expanded" } }, 400), "No voice", true],
    [jsonResponse({ message: "Busy" }, 409), "Busy", false],
    [text("not json", 500, "Internal Server Error"), "Failed to start broadcast session", false],
  ])("failure %#", async (response, message, carriesState) => {
    const { calls } = callsAnswering(() => response);
    const failure = await calls.startBroadcast().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendCallError);
    expect((failure as BackendCallError).message).toBe(message);
    expect(!!(failure as BackendCallError).state).toBe(carriesState);
  });
});

describe("settings update", () => {
  it("sends only the changed fields", async () => {
    const { calls, seen } = callsAnswering(() => jsonResponse({ fromLanguage: "English", toLanguage: "Spanish" }));
    await calls.updateSettings({ toLanguage: "Spanish" });
    expect(seen[0].method).toBe("PATCH");
    expect(JSON.parse(seen[0].body as string)).toEqual({ toLanguage: "Spanish" });
  });

  it.each([
    [jsonResponse({ error: "Unknown language" }, 400), { toLanguage: "X" }, "Unknown language"],
    [text("oops", 500, "Internal Server Error"), { toLanguage: "X" }, "Failed to update settings"],
    [
      jsonResponse({ fromLanguage: "English" }),
      { latencyMode: "fast" },
      "Local backend does not support translation mode yet. Restart Talvane and try again.",
    ],
  ])("failure %#", async (response, change, message) => {
    const { calls } = callsAnswering(() => response);
    await expect(calls.updateSettings(change)).rejects.toThrow(message);
  });
});

describe("stop, live state and personal voice", () => {
  it("stops and then loads the fresh state", async () => {
    const { calls, seen } = callsAnswering((call) =>
      call.url.startsWith("/api/session/stop") ? jsonResponse({ ok: true }) : jsonResponse({ previewState: "quick_expanded" }),
    );
    expect(await calls.stopSession()).toEqual({ previewState: "quick_expanded" });
    expect(seen.map((c) => c.url)).toEqual(["/api/session/stop", "/api/app-state?fresh=1"]);
  });

  it.each([
    [jsonResponse({ ok: false, error: "Hosted service refused" }), "Hosted service refused"],
    [jsonResponse({ ok: false }), "Failed to create custom voice"],
    [jsonResponse({}, 502), "Failed to create custom voice"],
  ])("create voice failure %#", async (response, message) => {
    const { calls } = callsAnswering(() => response);
    await expect(calls.createPersonalVoice(new FormData())).rejects.toThrow(message);
  });

  it.each([
    [{ ok: true, customVoice: { voiceId: "v" }, result: 1 }, { voiceId: "v" }],
    [{ ok: true, result: { voice_id: "r" } }, { voice_id: "r" }],
    [{ ok: true }, { ok: true }],
  ])("create voice answer %#", async (body, expected) => {
    const { calls } = callsAnswering(() => jsonResponse(body));
    expect(await calls.createPersonalVoice(new FormData())).toEqual(expected);
  });

  it.each([
    [jsonResponse({ ok: true, result: { access_token: "a", refresh_token: "r", type: "signin" } }), { access_token: "a", refresh_token: "r", type: "signin" }],
    [jsonResponse({ ok: true, result: null }), null],
    [jsonResponse({ error: "x" }, 500), null],
    [text("{", 200, "OK"), null],
  ])("pending external sign-in %#", async (response, expected) => {
    const { calls } = callsAnswering(() => response);
    expect(await calls.pendingExternalSignIn()).toEqual(expected);
  });
});
