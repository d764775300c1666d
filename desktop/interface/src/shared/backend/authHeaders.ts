// Sign-in headers for backend requests, cached so the auth client is not asked before every
// request: reused for 15 s, and never when the session expires within a minute.
import type { AuthClient, AuthSession } from "../auth/authSession";

const CACHE_MS = 15_000;
const EXPIRY_MARGIN_MS = 60_000;

type Headers = Record<string, string>;

interface CachedHeaders {
  headers: Headers;
  cachedAtMs: number;
  expiresAtMs: number;
}

function headersFor(session: AuthSession | null): CachedHeaders | null {
  const token = session?.access_token;
  if (!token) return null;
  const expiresAt = session?.expires_at;
  return {
    headers: { Authorization: `Bearer ${token}` },
    cachedAtMs: Date.now(),
    expiresAtMs: typeof expiresAt === "number" ? expiresAt * 1000 : Number.POSITIVE_INFINITY,
  };
}

export interface AuthHeaderSource {
  current(): Promise<Headers>;
  afterRefresh(): Promise<Headers>;
  sessionChanged(session: AuthSession | null): void;
}

export function createAuthHeaderSource(auth: Pick<AuthClient, "getSession" | "refreshSession">): AuthHeaderSource {
  let cache: CachedHeaders | null = null;
  let lookup: Promise<Headers> | null = null;

  const fresh = (entry: CachedHeaders) => {
    const now = Date.now();
    return now - entry.cachedAtMs < CACHE_MS && entry.expiresAtMs - now > EXPIRY_MARGIN_MS;
  };

  const ask = (): Promise<Headers> => {
    // One question at a time; concurrent callers share its answer.
    lookup ??= auth
      .getSession()
      .then(
        (session) => {
          cache = headersFor(session);
          return cache ? { ...cache.headers } : {};
        },
        (error: unknown) => {
          console.error("AUTH SESSION ERROR:", error);
          cache = null;
          return {};
        },
      )
      .finally(() => {
        lookup = null;
      });
    return lookup;
  };

  return {
    current() {
      if (cache && fresh(cache)) return Promise.resolve({ ...cache.headers });
      return ask();
    },
    async afterRefresh() {
      try {
        cache = headersFor(await auth.refreshSession());
      } catch (error) {
        console.error("AUTH REFRESH ERROR:", error);
        cache = null;
      }
      return cache ? { ...cache.headers } : {};
    },
    sessionChanged(session) {
      cache = headersFor(session);
    },
  };
}
