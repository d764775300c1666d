import { describe, expect, it } from "vitest";
import type { AppState } from "../shared/backend/appStateTypes";
import { chooseScreen, type ScreenInputs } from "./screenChoice";

const signedIn = { access_token: "t", user: { id: "u1", email: "ana@example.com" } };
const idle: AppState = {
  previewState: "quick_expanded",
  user: { email: "ana@example.com" },
  userStatus: { isLoggedIn: true, email: "ana@example.com" },
};

const base: ScreenInputs = {
  requiredUpdate: null,
  backendReady: true,
  backendError: null,
  authLoading: false,
  passwordRecovery: false,
  session: signedIn,
  store: { appState: idle, isLoading: false, isRefreshing: false, error: null },
  storeEnabled: true,
  checkEmail: false,
};

const store = (change: Partial<ScreenInputs["store"]>) => ({ ...base.store, ...change });

describe("screen choice", () => {
  it.each<[string, Partial<ScreenInputs>, unknown]>([
    ["a required update wins over everything", { requiredUpdate: { required: true }, backendReady: false }, { kind: "requiredUpdate" }],
    ["backend not ready", { backendReady: false }, { kind: "loading", text: "Loading Talvane…" }],
    [
      "backend failing",
      { backendReady: false, backendError: "Backend is not reachable" },
      {
        kind: "loading",
        text: "Starting Talvane…",
        detail: "Talvane is retrying automatically. This can take a moment after an update.",
        retry: true,
      },
    ],
    ["auth loading", { authLoading: true }, { kind: "authLoading" }],
    ["password recovery before the signed-in screens", { passwordRecovery: true }, { kind: "setNewPassword" }],
    ["an app state without user drops the sign-in", { store: store({ appState: { ...idle, user: undefined } }) }, { kind: "sessionExpired" }],
    ["an app state without user even while loading", { store: store({ appState: { ...idle, user: null }, isLoading: true }) }, { kind: "sessionExpired" }],
    ["initial load under way", { store: store({ appState: null, isLoading: true }) }, { kind: "loading", text: "Loading Talvane…" }],
    ["store not switched on yet", { storeEnabled: false, store: store({ appState: null }) }, { kind: "loading", text: "Loading Talvane…" }],
    ["load failed", { store: store({ appState: null, error: "Failed to load app state" }) }, { kind: "loadError", message: "Failed to load app state" }],
    [
      "no state and no error",
      { store: store({ appState: null }) },
      { kind: "loadError", message: "Something went wrong while loading the app" },
    ],
    ["an error wins over a stored state", { store: store({ error: "boom" }) }, { kind: "loadError", message: "boom" }],
    ["a session already running", { store: store({ appState: { ...idle, previewState: "broadcasting" } }) }, { kind: "running" }],
    ["signed in and idle", {}, { kind: "main" }],
    [
      "not logged in per the backend",
      { store: store({ appState: { ...idle, userStatus: { isLoggedIn: false } } }) },
      { kind: "loading", text: "Loading Talvane…" },
    ],
    ["no session", { session: null, store: store({ appState: null }) }, { kind: "signIn" }],
    ["a session without a user id counts as none", { session: { access_token: "t" } }, { kind: "signIn" }],
    ["no session, check your e-mail", { session: null, checkEmail: true }, { kind: "checkEmail" }],
  ])("%s", (_name, change, expected) => {
    expect(chooseScreen({ ...base, ...change })).toEqual(expected);
  });
});
