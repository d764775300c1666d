// The long-lived parts of the interface, made once per page and handed to the root.
import { AppStateStore } from "../features/appState/state/appStateStore";
import type { AuthClient } from "../features/auth/api/authSession";
import { createAuthHeaderSource, type AuthHeaderSource } from "../features/backend/api/authHeaders";
import { createBackendCalls, type BackendCalls } from "../features/backend/api/backendCalls";
import { createBackendClient } from "../features/backend/api/backendClient";
import { BackendReadiness } from "../features/backend/state/backendReadiness";
import { invoke, isChannelAbsent, isInsideShell } from "../features/shell/api/shellBridge";
import { config } from "../shared/config";

export interface Services {
  auth: AuthClient;
  authHeaders: AuthHeaderSource;
  calls: BackendCalls;
  readiness: BackendReadiness;
  store: AppStateStore;
}

export function createServices(auth: AuthClient, fetchFn?: typeof fetch): Services {
  const authHeaders = createAuthHeaderSource(auth);
  const request = createBackendClient({ settings: config, authHeaders, isInsideShell, fetch: fetchFn });
  const calls = createBackendCalls(request);
  return {
    auth,
    authHeaders,
    calls,
    readiness: new BackendReadiness({ isInsideShell, isChannelAbsent, invoke }),
    store: new AppStateStore(calls),
  };
}
