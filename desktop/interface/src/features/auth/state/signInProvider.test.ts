import { describe, expect, it } from "vitest";
import type { AuthSession } from "../../../shared/auth/authSession";
import { signInProvider } from "./signInProvider";

const withUser = (user: Record<string, unknown>) => ({ user: { id: "u", ...user } }) as AuthSession;

describe("sign-in provider", () => {
  it.each([
    ["first identity wins", withUser({ identities: [{ provider: "google" }, { provider: "email" }], app_metadata: { provider: "email" } }), "google"],
    ["then the app metadata", withUser({ identities: [], app_metadata: { provider: "github" } }), "github"],
    ["metadata that is not a text is skipped", withUser({ app_metadata: { provider: 3 }, email: "a@b.c" }), "email"],
    ["a user with an e-mail", withUser({ email: "a@b.c" }), "email"],
    ["no session", null, "email"],
  ])("%s", (_name, session, provider) => {
    expect(signInProvider(session)).toBe(provider);
  });
});
