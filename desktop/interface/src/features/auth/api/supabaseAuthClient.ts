// The account service's auth client, loaded only when first needed: the library is large and
// the boot page should not wait for it.
import type { SupabaseClient } from "@supabase/supabase-js";
import { config } from "../../../shared/config";
import type { AuthClient, AuthSession } from "../../../shared/auth/authSession";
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
        lock: createLockQueue(),
      },
    }),
  );
  return clientPromise;
}

export function createSupabaseAuthClient(): AuthClient {
  return {
    async getSession() {
      const client = await loadClient();
      const { data, error } = await client.auth.getSession();
      if (error) throw error;
      return (data.session as AuthSession | null) ?? null;
    },
    async refreshSession() {
      const client = await loadClient();
      const { data, error } = await client.auth.refreshSession();
      if (error) throw error;
      return (data.session as AuthSession | null) ?? null;
    },
    onAuthStateChange(listener) {
      let unsubscribe: (() => void) | undefined;
      let stopped = false;
      void loadClient().then((client) => {
        if (stopped) return;
        const { data } = client.auth.onAuthStateChange((_event, session) =>
          listener((session as AuthSession | null) ?? null),
        );
        unsubscribe = () => data.subscription.unsubscribe();
      });
      return () => {
        stopped = true;
        unsubscribe?.();
      };
    },
    async setSession(tokens) {
      const client = await loadClient();
      const { data, error } = await client.auth.setSession(tokens);
      if (error) throw error;
      return (data.session as AuthSession | null) ?? null;
    },
    async signOutLocal() {
      const client = await loadClient();
      await client.auth.signOut({ scope: "local" });
    },
  };
}
