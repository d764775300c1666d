// Which screen the frame shows; the first rule that holds wins. Recomputed after every change
// of state, so a late answer can only change the screen through the state it writes.
import type { AuthSession } from "../shared/auth/authSession";
import type { StoreSnapshot } from "../shared/appState/appStateStore";
import { isRunningPreview } from "../shared/backend/appStateTypes";

export type Screen =
  | { kind: "requiredUpdate" }
  | { kind: "loading"; text: string; detail?: string; retry?: boolean }
  | { kind: "authLoading" }
  | { kind: "setNewPassword" }
  | { kind: "sessionExpired" }
  | { kind: "loadError"; message: string }
  | { kind: "running" }
  | { kind: "main" }
  | { kind: "checkEmail" }
  | { kind: "signIn" };

export interface ScreenInputs {
  requiredUpdate: unknown;
  backendReady: boolean;
  backendError: string | null;
  authLoading: boolean;
  passwordRecovery: boolean;
  session: AuthSession | null;
  store: StoreSnapshot;
  // The store has been switched on for this session (it starts its initial load at once).
  storeEnabled: boolean;
  checkEmail: boolean;
}

const LOADING: Screen = { kind: "loading", text: "Loading Talvane…" };

export function chooseScreen(inputs: ScreenInputs): Screen {
  if (inputs.requiredUpdate) return { kind: "requiredUpdate" };
  if (!inputs.backendReady) {
    return inputs.backendError
      ? {
          kind: "loading",
          text: "Starting Talvane…",
          detail: "Talvane is retrying automatically. This can take a moment after an update.",
          retry: true,
        }
      : LOADING;
  }
  if (inputs.authLoading) return { kind: "authLoading" };
  if (inputs.passwordRecovery) return { kind: "setNewPassword" };
  if (inputs.session?.user?.id) {
    const { appState, isLoading, error } = inputs.store;
    if (appState && !appState.user) return { kind: "sessionExpired" };
    // Until the store is switched on its initial load has not begun; that moment is loading too.
    if (isLoading || !inputs.storeEnabled) return LOADING;
    if (error || !appState) return { kind: "loadError", message: error || "Something went wrong while loading the app" };
    if (isRunningPreview(appState)) return { kind: "running" };
    if (appState.userStatus?.isLoggedIn === true) return { kind: "main" };
    return LOADING;
  }
  return inputs.checkEmail ? { kind: "checkEmail" } : { kind: "signIn" };
}
