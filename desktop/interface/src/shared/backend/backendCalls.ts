// Every backend call the screens make, each with its own reading of the answer.
import type { AppState, LiveState, SettingsChange, TranslationSettings } from "./appStateTypes";
import type { BackendRequest } from "./backendClient";
import { runningPlatform, updatePolicyPath } from "../desktopPlatform";
import { BackendCallError, bodyError, readJsonBody, statusTextError } from "./failures";

const SETTINGS_FIELDS = ["fromLanguage", "toLanguage", "latencyMode"] as const;

function field(body: unknown, name: string): unknown {
  return body && typeof body === "object" ? (body as Record<string, unknown>)[name] : undefined;
}

function errorText(body: unknown): string | undefined {
  const value = field(body, "error");
  return typeof value === "string" && value ? value : undefined;
}

export function createBackendCalls(request: BackendRequest) {
  const loadAppState = async (fresh: boolean): Promise<AppState> => {
    const response = await request(`/api/app-state?fresh=${fresh ? 1 : 0}`, { method: "GET" });
    if (!response.ok) throw await statusTextError(response, "Failed to fetch app state");
    return (await response.json()) as AppState;
  };

  const startSession = async (path: string, fallback: string): Promise<AppState> => {
    const response = await request(path, { method: "POST" });
    const body = await readJsonBody(response);
    if (!response.ok) throw bodyError(body, fallback, response.status);
    return field(body, "state") as AppState;
  };

  const personalVoiceCall = async (path: string, init: RequestInit, fallback: string) => {
    const response = await request(path, init);
    const body = await readJsonBody(response);
    if (!response.ok || field(body, "ok") === false) {
      throw new BackendCallError(errorText(body) ?? fallback, { status: response.status });
    }
    return body;
  };

  return {
    loadAppState,

    async updateSettings(changes: SettingsChange): Promise<TranslationSettings> {
      const payload: SettingsChange = {};
      for (const name of SETTINGS_FIELDS) if (changes[name] !== undefined) payload[name] = changes[name];
      const response = await request("/api/settings", {
        method: "PATCH",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(payload),
      });
      const body = await readJsonBody(response);
      if (!response.ok) {
        throw new BackendCallError(errorText(body) ?? "Failed to update settings", { status: response.status });
      }
      if (payload.latencyMode !== undefined && field(body, "latencyMode") === undefined) {
        throw new BackendCallError(
          "Local backend does not support translation mode yet. Restart Talvane and try again.",
        );
      }
      return body as TranslationSettings;
    },

    startTest: () => startSession("/api/session/test/start", "Failed to start test session"),
    startBroadcast: () => startSession("/api/session/broadcast/start", "Failed to start broadcast session"),

    async stopSession(): Promise<AppState> {
      const response = await request("/api/session/stop", { method: "POST" });
      if (!response.ok) {
        const body = await readJsonBody(response);
        throw new BackendCallError(errorText(body) ?? "Failed to stop session", { status: response.status });
      }
      return loadAppState(true);
    },

    async liveState(): Promise<LiveState> {
      const response = await request("/api/session/live-state", { method: "GET" });
      if (!response.ok) throw new BackendCallError("Failed to fetch live session state", { status: response.status });
      return (await response.json()) as LiveState;
    },

    async createPersonalVoice(form: FormData): Promise<unknown> {
      const body = await personalVoiceCall(
        "/api/custom-voice",
        { method: "POST", body: form },
        "Failed to create custom voice",
      );
      return field(body, "customVoice") ?? field(body, "result") ?? body;
    },

    async deletePersonalVoice(): Promise<unknown> {
      const body = await personalVoiceCall(
        "/api/custom-voice/delete",
        { method: "POST" },
        "Failed to delete custom voice",
      );
      return field(body, "customVoice") ?? body;
    },

    // Any failure means that no browser sign-in is waiting.
    async pendingExternalSignIn(): Promise<{ access_token: string; refresh_token: string; type?: string } | null> {
      try {
        const response = await request("/api/auth/external-session", { method: "GET" });
        if (!response.ok) return null;
        const body = await readJsonBody(response);
        if (field(body, "ok") === false) return null;
        const result = field(body, "result") as Record<string, unknown> | undefined;
        if (!result || typeof result.access_token !== "string" || typeof result.refresh_token !== "string") {
          return null;
        }
        return {
          access_token: result.access_token,
          refresh_token: result.refresh_token,
          type: typeof result.type === "string" ? result.type : undefined,
        };
      } catch {
        return null;
      }
    },

    // The account and update calls hand the answer back: their screens read it their own way.
    changePassword: (body: Record<string, unknown>) =>
      request("/api/account/change-password", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      }),
    deleteAccount: (query = "") =>
      request(`/api/account/delete${query}`, { method: "POST", headers: { "Content-Type": "application/json" } }),
    updatePolicy: (version: string) =>
      request(updatePolicyPath(runningPlatform, version), { method: "GET" }),
  };
}

export type BackendCalls = ReturnType<typeof createBackendCalls>;
