// App states as the backend sends them, for tests.
import type { AppState } from "../shared/backend/appStateTypes";

export const idleAppState: AppState = {
  previewState: "quick_expanded",
  sessionStatus: { running: false, ready: false, mode: null, error: null, warning: null },
  translationLog: [],
  settings: { fromLanguage: "English", toLanguage: "Spanish", latencyMode: "balanced" },
  user: { email: "ana@example.com" },
  userStatus: { isLoggedIn: true, email: "ana@example.com", status_verified: true },
};

export const runningAppState = (mode: "testing" | "broadcasting"): AppState => ({
  ...idleAppState,
  previewState: mode,
  sessionStatus: { running: true, ready: true, mode, error: null, warning: null },
});
