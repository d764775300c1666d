// The one request function every call of the interface goes through: it picks the server by
// path, adds the desktop and sign-in headers, and repeats a 401 once after refreshing the session.
// It never throws on an HTTP status; callers read the answer.
import type { AuthHeaderSource } from "./authHeaders";

export interface BackendClientSettings {
  localApiBaseUrl: string;
  hostedApiBaseUrl: string;
  interfaceVersion: string;
  desktopPlatform: string;
}

export interface BackendClientDeps {
  settings: BackendClientSettings;
  authHeaders: AuthHeaderSource;
  isInsideShell: () => boolean;
  fetch?: typeof fetch;
}

export type BackendRequest = (path: string, init?: RequestInit) => Promise<Response>;

const HOSTED_PREFIXES = ["/api/desktop/", "/api/account/"];

export function baseUrlFor(path: string, settings: BackendClientSettings): string {
  const bare = path.split("?", 1)[0];
  return HOSTED_PREFIXES.some((prefix) => bare.startsWith(prefix))
    ? settings.hostedApiBaseUrl
    : settings.localApiBaseUrl;
}

// Header names are case-insensitive; a later entry replaces an earlier one of the same name.
function mergeHeaders(...groups: (HeadersInit | undefined)[]): Headers {
  const merged = new Headers();
  for (const group of groups) {
    if (!group) continue;
    new Headers(group).forEach((value, name) => merged.set(name, value));
  }
  return merged;
}

export function createBackendClient(deps: BackendClientDeps): BackendRequest {
  const send = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));

  return async (path, init = {}) => {
    const url = baseUrlFor(path, deps.settings) + path;
    const desktop = deps.isInsideShell()
      ? {
          "X-Talvane-Desktop-Version": deps.settings.interfaceVersion,
          "X-Talvane-Desktop-Platform": deps.settings.desktopPlatform,
        }
      : undefined;
    const attempt = (auth: Record<string, string>) =>
      send(url, { ...init, headers: mergeHeaders(init.headers, desktop, auth) });

    const first = await attempt(await deps.authHeaders.current());
    if (first.status !== 401) return first;
    return attempt(await deps.authHeaders.afterRefresh());
  };
}
