import { describe, expect, it } from "vitest";
import { config } from "../config";
import { externalActionTexts, safeFailureTitle } from "./toasts";

describe("toast texts", () => {
  it.each([
    ["OPENAI_API_KEY is not set", "Translation service is temporarily unavailable"],
    ["missing supabase secret_key", "Translation service is temporarily unavailable"],
    ["Api_Key rejected", "Translation service is temporarily unavailable"],
    ["Broadcast did not start", "Broadcast did not start"],
    ["API key expired", "API key expired"],
  ])("failure title %j → %j", (title, shown) => {
    expect(safeFailureTitle(title)).toBe(shown);
  });

  it.each([
    ["https://accounts.google.com/o/oauth2/v2/auth?x=1", "Continue sign-in in your browser"],
    [`${config.supabaseUrl}/auth/v1/authorize?provider=google`, "Continue sign-in in your browser"],
    ["https://accounts.google.com.evil.test/", "Continue in your browser"],
    ["https://talvane.app/support/", "Continue in your browser"],
    ["not a url", "Continue in your browser"],
  ])("external action %s → %s", (url, title) => {
    expect(externalActionTexts(url).title).toBe(title);
  });
});
