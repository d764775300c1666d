import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthSession } from "../../../shared/auth/authSession";
import { fakeAuth, signedInSession } from "../../../test/fakeAuth";
import { initialAuthFrame, type AuthFrame } from "../state/authFrame";
import { createAuthFlows } from "./authFlows";

type Pending = { access_token: string; refresh_token: string; type?: string } | null;

function setUp(options: { session?: AuthSession | null; pending?: Pending[]; insideShell?: boolean } = {}) {
  const auth = fakeAuth(options.session ?? null);
  const pending = [...(options.pending ?? [])];
  let frame: AuthFrame = { ...initialAuthFrame };
  const opened: string[] = [];
  const flows = createAuthFlows({
    auth,
    calls: { pendingExternalSignIn: vi.fn(async () => pending.shift() ?? null) },
    authHeaders: { sessionChanged: vi.fn() },
    patch: (change) => {
      frame = { ...frame, ...change };
    },
    forgetVerified: vi.fn(),
    isInsideShell: () => options.insideShell ?? false,
    openExternalUrl: async (url) => void opened.push(url),
  });
  return { auth, flows, frame: () => frame, opened };
}

// The success toasts raised so far, as "title — description".
function successToasts() {
  const success = vi.spyOn(toast, "success");
  return () => success.mock.calls.map(([title, data]) => `${String(title)} — ${String(data?.description)}`);
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});
afterEach(() => {
  vi.useRealTimers();
});

describe("password sign-in and sign-up", () => {
  it("sends the e-mail trimmed and lower-cased, and a refusal becomes 'Invalid login credentials'", async () => {
    const { auth, flows, frame } = setUp();
    localStorage.setItem("talvane_account_deleted_message_v2", "Your account was deleted");
    auth.signInWithPassword.mockRejectedValueOnce(new Error("Email not confirmed"));
    await flows.signInWithPassword("  Ana@Example.COM ", "secret");
    expect(auth.signInWithPassword).toHaveBeenCalledWith("ana@example.com", "secret");
    expect(frame()).toMatchObject({ authMessage: "Invalid login credentials", authLoading: false, session: null });
    expect(localStorage.getItem("talvane_account_deleted_message_v2")).toBeNull();

    auth.state.session = signedInSession();
    await flows.signInWithPassword("ana@example.com", "secret");
    expect(frame()).toMatchObject({ authMessage: null, session: auth.state.session });
  });

  it.each([
    ["a new account", null, { checkEmail: true, checkEmailKind: "signup", authMessage: null }],
    ["an existing account", "User already registered", { checkEmail: true, checkEmailKind: "signup", authMessage: null }],
    ["a rate limit", "email rate limit exceeded", { checkEmail: false, authMessage: "email rate limit exceeded" }],
  ])("sign-up of %s", async (_name, refusal, expected) => {
    const toasts = successToasts();
    const { auth, flows, frame } = setUp();
    if (refusal) auth.signUp.mockRejectedValueOnce(new Error(refusal));
    await flows.signUp(" New@Example.com", "password1");
    await flush();
    expect(auth.signUp).toHaveBeenCalledWith("new@example.com", "password1", "http://localhost:3000/auth/confirmed/");
    expect(frame()).toMatchObject({ ...expected, authLoading: false });
    expect(toasts()).toEqual(
      expected.checkEmail ? ["Confirmation email sent — Check your inbox and spam folder to finish creating your account"] : [],
    );
  });
});

describe("taking over a sign-in finished in the browser", () => {
  it("a recovery shows the set-new-password screen", async () => {
    const toasts = successToasts();
    const session = signedInSession();
    const { auth, flows, frame } = setUp({ session, pending: [{ access_token: "a", refresh_token: "r", type: "recovery" }] });
    expect(await flows.takeOver()).toBe(true);
    await flush();
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: "a", refresh_token: "r" });
    expect(frame()).toMatchObject({ passwordRecovery: true, session, newPassword: "", newPasswordError: null });
    expect(toasts()).toEqual(["Password reset verified — Choose a new password to continue"]);
  });

  it("refused tokens are not taken over", async () => {
    const { auth, flows, frame } = setUp({ pending: [{ access_token: "a", refresh_token: "r", type: "signin" }] });
    auth.setSession.mockRejectedValueOnce(new Error("Invalid Refresh Token"));
    expect(await flows.takeOver()).toBe(false);
    expect(frame().authMessage).toBe("Authorization could not be completed. Please try again");
  });

  it("Google inside the shell opens the address with notice and looks every 2 s until the sign-in arrives", async () => {
    const session = signedInSession("g1", "g@example.com");
    const pending: Pending[] = [null, null, { access_token: "a", refresh_token: "r", type: "signin" }];
    const { auth, flows, frame, opened } = setUp({ session, pending, insideShell: true });
    await flows.signInWithGoogle();
    expect(auth.googleSignInAddress).toHaveBeenCalledWith("http://localhost:3000/auth/callback/?flow=google");
    expect(opened).toEqual(["https://accounts.google.com/o/oauth2/v2/auth?x=1"]);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(frame().session).toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(frame().session).toBe(session);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(auth.setSession).toHaveBeenCalledTimes(1);
  });
});

describe("restoring the sign-in at start", () => {
  it("'Email confirmed' is shown once per page life, from the address and then from the backend", async () => {
    const toasts = successToasts();
    const session = signedInSession();
    window.history.replaceState(null, "", "/auth/confirmed/#access_token=a&refresh_token=r&type=signup");
    const { flows, frame } = setUp({ session, pending: [{ access_token: "a", refresh_token: "r", type: "signup" }] });
    await flows.restore();
    await flows.takeOver();
    await flush();
    expect(toasts()).toEqual(["Email confirmed — Your account is ready. You can continue in Talvane"]);
    expect(frame()).toMatchObject({ session, restoring: false, authLoading: false });
    expect(window.location.hash).toBe("");
  });

  it("an account-deleted message is shown, the session dropped, and the message forgotten", async () => {
    const toasts = successToasts();
    localStorage.setItem("talvane_account_deleted_message_v2", "Your account was deleted.");
    localStorage.setItem("sb-local-auth-token", "{}");
    const { auth, flows, frame } = setUp({ session: signedInSession() });
    await flows.restore();
    await flush();
    expect(toasts()).toEqual(["Your account was deleted. — Your account and saved Talvane data were removed"]);
    expect(frame()).toMatchObject({ session: null, restoring: false, authMessage: null });
    expect(auth.signOutLocal).toHaveBeenCalled();
    expect(auth.getSession).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ["a failure in the address", "/#error=access_denied&error_description=Email+link+is+invalid+or+has+expired", "Email link is invalid or has expired"],
    ["tokens the auth client refuses", "/#access_token=a&refresh_token=r", "Authorization could not be completed. Please try again"],
  ])("%s signs nobody in", async (_name, address, message) => {
    window.history.replaceState(null, "", address);
    const { auth, flows, frame } = setUp({ session: null });
    await flows.restore();
    expect(frame()).toMatchObject({ session: null, authMessage: message, restoring: false });
    expect(auth.getSession).not.toHaveBeenCalled();
    expect(window.location.hash).toBe("");
  });

  it("a recovery link shows the set-new-password screen", async () => {
    window.history.replaceState(null, "", "/auth/reset/?flow=recovery#access_token=a&refresh_token=r&type=recovery");
    const session = signedInSession();
    const { flows, frame } = setUp({ session });
    await flows.restore();
    expect(frame()).toMatchObject({ passwordRecovery: true, session, restoring: false });
  });

  it("a stored session whose user is gone expires", async () => {
    const { auth, flows, frame } = setUp({ session: signedInSession() });
    auth.getUser.mockRejectedValueOnce(new Error("User from sub claim in JWT does not exist"));
    await flows.restore();
    expect(frame()).toMatchObject({ session: null, authMessage: "Your session expired. Sign in again", restoring: false });
    expect(auth.signOutLocal).toHaveBeenCalled();
  });
});

describe("new password and account end", () => {
  it.each([
    ["short", "1234567", "1234567", "Password must be at least 8 characters"],
    ["different", "password1", "password2", "Passwords do not match"],
  ])("a %s new password is refused before asking", async (_name, password, confirmation, error) => {
    const { auth, flows, frame } = setUp();
    await flows.updatePassword(password, confirmation);
    expect(frame().newPasswordError).toBe(error);
    expect(auth.updatePassword).not.toHaveBeenCalled();
  });

  it("an updated password signs out everywhere with 'Sign in with your new password'", async () => {
    const toasts = successToasts();
    const { auth, flows, frame } = setUp();
    await flows.updatePassword("password9", "password9");
    await flush();
    expect(auth.signOutEverywhere).toHaveBeenCalled();
    expect(frame()).toMatchObject({ passwordRecovery: false, session: null, newPasswordSaving: false });
    expect(toasts()).toEqual(["Password updated — Sign in with your new password"]);
  });

  it("a deleted account keeps its message for the next start", async () => {
    const { auth, flows, frame } = setUp({ session: signedInSession() });
    await flows.accountDeleted("Your account was deleted.");
    expect(localStorage.getItem("talvane_account_deleted_message_v2")).toBe("Your account was deleted.");
    expect(frame().session).toBeNull();
    expect(auth.signOutLocal).toHaveBeenCalled();
  });
});
