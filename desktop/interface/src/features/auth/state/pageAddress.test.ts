import { describe, expect, it } from "vitest";
import { readAddress } from "./pageAddress";

describe("page address", () => {
  it.each([
    [
      "tokens from the fragment before the query, the flow from the query",
      { search: "?flow=recovery&access_token=q", hash: "#access_token=a&refresh_token=r&type=signup" },
      { failure: null, flow: "recovery", accessToken: "a", refreshToken: "r", code: null },
    ],
    [
      "the flow from the fragment's type",
      { search: "", hash: "#access_token=a&refresh_token=r&type=signup" },
      { failure: null, flow: "signup", accessToken: "a", refreshToken: "r", code: null },
    ],
    [
      "a failure: the fragment's description first",
      { search: "?error=query_error", hash: "#error=access_denied&error_description=Email+link+is+invalid+or+has+expired" },
      { failure: "Email link is invalid or has expired", flow: null, accessToken: null, refreshToken: null, code: null },
    ],
    ["a code", { search: "?code=abc&flow=google", hash: "" }, { failure: null, flow: "google", accessToken: null, refreshToken: null, code: "abc" }],
  ])("%s", (_name, location, result) => {
    expect(readAddress(location)).toEqual(result);
  });
});
