// The part of an account-service session the interface reads.
export interface AuthUser {
  id: string;
  email?: string | null;
  identities?: unknown[] | null;
  app_metadata?: Record<string, unknown>;
}

export interface AuthSession {
  access_token?: string | null;
  refresh_token?: string | null;
  expires_at?: number | null; // seconds since the epoch
  user?: AuthUser | null;
}

export interface SessionTokens {
  access_token: string;
  refresh_token: string;
}

// Session change events the interface reacts to ("SIGNED_IN", "SIGNED_OUT", "PASSWORD_RECOVERY", ...).
export type AuthEventName = string;

// What the backend client and the screens need from the auth client. Failures reject with an
// Error carrying the service's text.
export interface AuthClient {
  getSession(): Promise<AuthSession | null>;
  refreshSession(): Promise<AuthSession | null>;
  onAuthStateChange(listener: (session: AuthSession | null, event: AuthEventName) => void): () => void;
  signOutLocal(): Promise<void>;
  signOutEverywhere(): Promise<void>;
  // Takes over a session finished elsewhere (the browser sign-in, an e-mail link).
  setSession(tokens: SessionTokens): Promise<AuthSession | null>;
  exchangeCode(code: string): Promise<AuthSession | null>;
  signInWithPassword(email: string, password: string): Promise<AuthSession | null>;
  signUp(email: string, password: string, confirmAddress: string): Promise<void>;
  // The Google authorisation address, without going there.
  googleSignInAddress(redirectAddress: string): Promise<string | null>;
  // Sends this page to Google.
  goToGoogleSignIn(redirectAddress: string): Promise<void>;
  sendPasswordReset(email: string, resetAddress: string): Promise<void>;
  updatePassword(password: string): Promise<void>;
  getUser(accessToken: string): Promise<AuthUser | null>;
}
