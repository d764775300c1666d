// The part of an account-service session the interface reads.
export interface AuthUser {
  id: string;
  email?: string | null;
  identities?: unknown[];
  app_metadata?: Record<string, unknown>;
}

export interface AuthSession {
  access_token?: string | null;
  refresh_token?: string | null;
  expires_at?: number | null; // seconds since the epoch
  user?: AuthUser | null;
}

// What the backend client and the frame need from the auth client.
export interface AuthClient {
  getSession(): Promise<AuthSession | null>;
  refreshSession(): Promise<AuthSession | null>;
  onAuthStateChange(listener: (session: AuthSession | null) => void): () => void;
  signOutLocal(): Promise<void>;
  // Takes over a session finished elsewhere (the browser sign-in).
  setSession(tokens: { access_token: string; refresh_token: string }): Promise<AuthSession | null>;
}
