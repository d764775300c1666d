// The auth client replaced for tests: every operation a mock answering from `session`, which a
// test may change; `emit` plays a session change event to the listener.
import { vi } from "vitest";
import type { AuthClient, AuthSession } from "../shared/auth/authSession";

export function fakeAuth(initial: AuthSession | null) {
  const state = { session: initial };
  let listener: ((session: AuthSession | null, event: string) => void) | undefined;
  const auth = {
    getSession: vi.fn<AuthClient["getSession"]>(async () => state.session),
    refreshSession: vi.fn<AuthClient["refreshSession"]>(async () => state.session),
    onAuthStateChange: vi.fn((next: (session: AuthSession | null, event: string) => void) => {
      listener = next;
      return () => {
        listener = undefined;
      };
    }),
    signOutLocal: vi.fn<AuthClient["signOutLocal"]>(async () => undefined),
    signOutEverywhere: vi.fn<AuthClient["signOutEverywhere"]>(async () => undefined),
    setSession: vi.fn<AuthClient["setSession"]>(async () => state.session),
    exchangeCode: vi.fn<AuthClient["exchangeCode"]>(async () => state.session),
    signInWithPassword: vi.fn<AuthClient["signInWithPassword"]>(async () => state.session),
    signUp: vi.fn<AuthClient["signUp"]>(async () => undefined),
    googleSignInAddress: vi.fn<AuthClient["googleSignInAddress"]>(async () => "https://accounts.google.com/o/oauth2/v2/auth?x=1"),
    goToGoogleSignIn: vi.fn<AuthClient["goToGoogleSignIn"]>(async () => undefined),
    sendPasswordReset: vi.fn<AuthClient["sendPasswordReset"]>(async () => undefined),
    updatePassword: vi.fn<AuthClient["updatePassword"]>(async () => undefined),
    getUser: vi.fn<AuthClient["getUser"]>(async () => state.session?.user ?? null),
  } satisfies AuthClient;
  const emit = (session: AuthSession | null, event: string) => listener?.(session, event);
  return Object.assign(auth, { state, emit });
}

export const signedInSession = (id = "user-1", email = "ana@example.com"): AuthSession => ({
  access_token: `token-${id}`,
  refresh_token: `refresh-${id}`,
  expires_at: 4_000_000_000,
  user: { id, email, identities: [{ provider: "email" }] },
});
