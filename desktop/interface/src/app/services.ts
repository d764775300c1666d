// The long-lived parts of the interface, made once per page and handed to the root.
import { AppStateStore } from "../shared/appState/appStateStore";
import type { AuthClient } from "../shared/auth/authSession";
import { createAuthHeaderSource, type AuthHeaderSource } from "../shared/backend/authHeaders";
import { createBackendCalls, type BackendCalls } from "../shared/backend/backendCalls";
import { createBackendClient } from "../shared/backend/backendClient";
import { BackendReadiness } from "../shared/backend/backendReadiness";
import { invoke, isChannelAbsent, isInsideShell } from "../shared/shell/shellBridge";
import { createUpdateDeps } from "../features/updates/api/updateDeps";
import type { UpdateDeps } from "../features/updates/api/updateFlow";
import { config } from "../shared/config";

export interface Services {
  auth: AuthClient;
  authHeaders: AuthHeaderSource;
  calls: BackendCalls;
  readiness: BackendReadiness;
  store: AppStateStore;
  updates: UpdateDeps;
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
    updates: createUpdateDeps(request),
  };
}
