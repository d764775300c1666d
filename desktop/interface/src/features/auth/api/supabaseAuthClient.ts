// The account service's auth client, loaded only when first needed: the library is large and
// the boot page should not wait for it.
import type { AuthError, Session, SupabaseClient } from "@supabase/supabase-js";
import { config } from "../../../shared/config";
import type { AuthClient, AuthSession, AuthUser } from "../../../shared/auth/authSession";
import { createLockQueue } from "./lockQueue";

let clientPromise: Promise<SupabaseClient> | undefined;

function loadClient(): Promise<SupabaseClient> {
  clientPromise ??= import("@supabase/supabase-js").then(({ createClient }) =>
    createClient(config.supabaseUrl, config.supabasePublishableKey, {
      auth: {
        persistSession: true,
        autoRefreshToken: true,
        // The interface reads sign-in results from the page address itself.
        detectSessionInUrl: false,
        // Links and redirects carry the session in the fragment, which the site pages and the
        // backend's hand-over read; a code would need this page's verifier.
        flowType: "implicit",
        lock: createLockQueue(),
      },
    }),
  );
  return clientPromise;
}

function check(error: AuthError | null) {
  if (error) throw new Error(error.message || "Authorization could not be completed. Please try again");
}

const asSession = (session: Session | null | undefined) => (session as AuthSession | null | undefined) ?? null;

export function createSupabaseAuthClient(): AuthClient {
  const auth = async () => (await loadClient()).auth;
  return {
    async getSession() {
      const { data, error } = await (await auth()).getSession();
      check(error);
      return asSession(data.session);
    },
    async refreshSession() {
      const { data, error } = await (await auth()).refreshSession();
      check(error);
      return asSession(data.session);
    },
    onAuthStateChange(listener) {
      let unsubscribe: (() => void) | undefined;
      let stopped = false;
      void auth().then((client) => {
        if (stopped) return;
        const { data } = client.onAuthStateChange((event, session) => listener(asSession(session), event));
        unsubscribe = () => data.subscription.unsubscribe();
      });
      return () => {
        stopped = true;
        unsubscribe?.();
      };
    },
    async setSession(tokens) {
      const { data, error } = await (await auth()).setSession(tokens);
      check(error);
      return asSession(data.session);
    },
    async exchangeCode(code) {
      const { data, error } = await (await auth()).exchangeCodeForSession(code);
      check(error);
      return asSession(data.session);
    },
    async signInWithPassword(email, password) {
      const { data, error } = await (await auth()).signInWithPassword({ email, password });
      check(error);
      return asSession(data.session);
    },
    async signUp(email, password, confirmAddress) {
      const { error } = await (await auth()).signUp({ email, password, options: { emailRedirectTo: confirmAddress } });
      check(error);
    },
    async googleSignInAddress(redirectAddress) {
      const { data, error } = await (await auth()).signInWithOAuth({
        provider: "google",
        options: { redirectTo: redirectAddress, skipBrowserRedirect: true },
      });
      check(error);
      return data.url ?? null;
    },
    async goToGoogleSignIn(redirectAddress) {
      const { error } = await (await auth()).signInWithOAuth({ provider: "google", options: { redirectTo: redirectAddress } });
      check(error);
    },
    async sendPasswordReset(email, resetAddress) {
      const { error } = await (await auth()).resetPasswordForEmail(email, { redirectTo: resetAddress });
      check(error);
    },
    async updatePassword(password) {
      const { error } = await (await auth()).updateUser({ password });
      check(error);
    },
    async getUser(accessToken) {
      const { data, error } = await (await auth()).getUser(accessToken);
      check(error);
      return (data.user as AuthUser | null) ?? null;
    },
    async signOutLocal() {
      await (await auth()).signOut({ scope: "local" });
    },
    async signOutEverywhere() {
      await (await auth()).signOut({ scope: "global" });
    },
  };
}
