// Which provider the current session signed in with: decides what the account view offers.
import type { AuthSession } from "../../../shared/auth/authSession";

export function signInProvider(session: AuthSession | null): string {
  const user = session?.user;
  if (!user) return "email";
  const first = Array.isArray(user.identities) ? user.identities[0] : undefined;
  const fromIdentity = first && typeof first === "object" ? (first as Record<string, unknown>).provider : undefined;
  if (typeof fromIdentity === "string" && fromIdentity) return fromIdentity;
  const fromMetadata = user.app_metadata?.provider;
  if (typeof fromMetadata === "string") return fromMetadata;
  return "email";
}
