// What sign-in does, step by step: restoring it at start, password sign-in, sign-up, Google in
// the user's browser, password reset and the new password, taking over a sign-in finished
// elsewhere, sign-out and the end of a deleted account. Each flow writes the frame through `patch`.
import type { AuthClient, AuthSession } from "../../../shared/auth/authSession";
import type { AuthHeaderSource } from "../../../shared/backend/authHeaders";
import type { BackendCalls } from "../../../shared/backend/backendCalls";
import { removeAccountDeletedMessage, storeAccountDeletedMessage, sweepAuthClientKeys, takeAccountDeletedMessage } from "../../../shared/storageKeys";
import { EXTERNAL_ACTION_TOAST_ID, dismissToast, showSuccess } from "../../../shared/toasts/toasts";
import { EMPTY_NEW_PASSWORD, type AuthFrame } from "../state/authFrame";
import { clearAddress, isConfirmationFlow, readAddress } from "../state/pageAddress";
import { MIN_PASSWORD_LENGTH, PASSWORD_LENGTH_TEXT, isExistingAccountRefusal, normaliseEmail } from "../state/signInForm";
import { redirectAddresses } from "./redirectAddresses";

export const AUTHORIZATION_FAILED = "Authorization could not be completed. Please try again";
export const SESSION_EXPIRED = "Your session expired. Sign in again";
const GOOGLE_NOT_OPENED = "Google sign-in could not be opened";
const DELETED_DESCRIPTION = "Your account and saved Talvane data were removed";
// The browser sign-in is looked for every 2 s for 3 minutes.
const TAKE_OVER_GAP_MS = 2_000;
const TAKE_OVER_TRIES = 90;

export interface AuthFlowDeps {
  auth: AuthClient;
  calls: Pick<BackendCalls, "pendingExternalSignIn">;
  authHeaders: Pick<AuthHeaderSource, "sessionChanged">;
  patch: (change: Partial<AuthFrame>) => void;
  // Drops the last verified app state, so the next user never sees it.
  forgetVerified: () => void;
  isInsideShell: () => boolean;
  openExternalUrl: (url: string) => Promise<void>;
}

function messageOf(error: unknown): string | null {
  if (error instanceof Error) return error.message || null;
  return typeof error === "string" && error ? error : null;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createAuthFlows(deps: AuthFlowDeps) {
  const { auth, patch } = deps;
  // The "Email confirmed" toast is shown at most once per page life.
  let confirmationShown = false;
  let googleAttempt = 0;

  const keepSession = (session: AuthSession | null) => {
    // Signed in some other way: the browser sign-in is no longer looked for.
    if (session) googleAttempt += 1;
    deps.authHeaders.sessionChanged(session);
    patch({ session });
  };

  const emailConfirmedOnce = () => {
    if (confirmationShown) return;
    confirmationShown = true;
    showSuccess("Email confirmed", "Your account is ready. You can continue in Talvane");
  };

  const signOutLocally = async () => {
    await auth.signOutLocal().catch((error: unknown) => console.error("AUTH SIGN OUT ERROR:", messageOf(error)));
  };

  const dropSignIn = (authMessage: string | null) => {
    sweepAuthClientKeys();
    keepSession(null);
    patch({ checkEmail: false, passwordRecovery: false, authMessage, authLoading: false, restoring: false });
  };

  // The account service must still know the session's user.
  const checkUser = async (session: AuthSession) => {
    let known: boolean;
    try {
      known = !!(await auth.getUser(session.access_token ?? ""));
    } catch {
      known = false;
    }
    if (known) return;
    dropSignIn(SESSION_EXPIRED);
    await signOutLocally();
    clearAddress();
  };

  const showNewPasswordScreen = (session: AuthSession | null) => {
    keepSession(session);
    patch({ passwordRecovery: true, ...EMPTY_NEW_PASSWORD, authLoading: false, restoring: false });
  };

  const signOutEverywhere = async () => {
    await auth.signOutEverywhere().catch((error: unknown) => console.error("AUTH SIGN OUT ERROR:", messageOf(error)));
    sweepAuthClientKeys();
    keepSession(null);
  };

  // The sign-in result in the page address, if there is one.
  const fromAddress = async () => {
    const address = readAddress(window.location);
    let failure: string | null = null;
    let session: AuthSession | null = null;
    if (address.failure) {
      failure = address.failure;
    } else if (address.accessToken && address.refreshToken) {
      try {
        session = await auth.setSession({ access_token: address.accessToken, refresh_token: address.refreshToken });
      } catch (error) {
        failure = messageOf(error);
      }
    } else if (address.code) {
      try {
        session = await auth.exchangeCode(address.code);
      } catch (error) {
        failure = messageOf(error);
      }
    } else {
      return { handled: false as const, flow: address.flow };
    }
    return { handled: true as const, flow: address.flow, failure, session };
  };

  const restore = async () => {
    const deletedMessage = takeAccountDeletedMessage();
    if (deletedMessage) {
      dropSignIn(null);
      showSuccess(deletedMessage, DELETED_DESCRIPTION);
      await signOutLocally();
      clearAddress();
      return;
    }

    const result = await fromAddress();
    if (result.handled) {
      clearAddress();
      const { session, failure, flow } = result;
      if (failure || !session?.access_token) {
        dropSignIn(failure || AUTHORIZATION_FAILED);
        return;
      }
      if (flow === "recovery") {
        showNewPasswordScreen(session);
        return;
      }
      if (isConfirmationFlow(flow)) emailConfirmedOnce();
      keepSession(session);
      patch({ checkEmail: false, passwordRecovery: false, authMessage: null, authLoading: false, restoring: false });
      await checkUser(session);
      return;
    }

    let stored: AuthSession | null = null;
    try {
      stored = await auth.getSession();
    } catch (error) {
      console.error("AUTH SESSION ERROR:", messageOf(error));
    }
    if (!stored?.access_token) {
      keepSession(null);
      patch({ authLoading: false, restoring: false });
      return;
    }
    if (isConfirmationFlow(result.flow)) {
      emailConfirmedOnce();
      clearAddress();
    }
    keepSession(stored);
    patch({ authLoading: false, restoring: false });
    await checkUser(stored);
  };

  const onAuthEvent = (session: AuthSession | null, event: string) => {
    // The stored session at start is the restore's business.
    if (event === "INITIAL_SESSION") return;
    if (event === "SIGNED_OUT") {
      sweepAuthClientKeys();
      keepSession(null);
      patch({ authLoading: false });
      return;
    }
    if (event === "PASSWORD_RECOVERY") {
      showNewPasswordScreen(session);
      return;
    }
    if (event === "SIGNED_IN" && isConfirmationFlow(readAddress(window.location).flow)) {
      emailConfirmedOnce();
      clearAddress();
    }
    if (session?.access_token) {
      keepSession(session);
      patch({ authLoading: false });
      void checkUser(session);
    } else {
      keepSession(null);
      patch({ authLoading: false });
    }
  };

  // A sign-in finished elsewhere and handed to the backend; true when it was taken over.
  const takeOver = async (): Promise<boolean> => {
    const pending = await deps.calls.pendingExternalSignIn();
    if (!pending) return false;
    let session: AuthSession | null;
    try {
      session = await auth.setSession({ access_token: pending.access_token, refresh_token: pending.refresh_token });
    } catch {
      patch({ authMessage: AUTHORIZATION_FAILED });
      return false;
    }
    dismissToast(EXTERNAL_ACTION_TOAST_ID);
    patch({ checkEmail: false, checkEmailKind: "signup", authMessage: null, authLoading: false });
    if (pending.type === "recovery") {
      showNewPasswordScreen(session);
      showSuccess("Password reset verified", "Choose a new password to continue");
      return true;
    }
    if (isConfirmationFlow(pending.type)) emailConfirmedOnce();
    if (!session?.access_token) return false;
    keepSession(session);
    return true;
  };

  const lookForBrowserSignIn = async (attempt: number) => {
    for (let tried = 0; tried < TAKE_OVER_TRIES; tried += 1) {
      await sleep(TAKE_OVER_GAP_MS);
      if (attempt !== googleAttempt) return;
      if (await takeOver()) return;
    }
  };

  const signInWithPassword = async (email: string, password: string) => {
    patch({ authMessage: null, checkEmail: false, checkEmailKind: "signup", authLoading: true });
    removeAccountDeletedMessage();
    let session: AuthSession | null = null;
    try {
      session = await auth.signInWithPassword(normaliseEmail(email), password);
    } catch {
      patch({ authMessage: "Invalid login credentials" });
    }
    patch({ authLoading: false });
    if (session?.access_token) keepSession(session);
  };

  const signUp = async (email: string, password: string) => {
    patch({ authMessage: null, authLoading: true });
    let failure: string | null = null;
    try {
      await auth.signUp(normaliseEmail(email), password, redirectAddresses().confirmed);
    } catch (error) {
      failure = messageOf(error) ?? "";
    }
    patch({ authLoading: false });
    if (failure !== null && !isExistingAccountRefusal(failure)) {
      patch({ authMessage: failure });
      return;
    }
    patch({ checkEmail: true, checkEmailKind: "signup" });
    showSuccess("Confirmation email sent", "Check your inbox and spam folder to finish creating your account");
  };

  const signInWithGoogle = async () => {
    patch({ authMessage: null, checkEmail: false, checkEmailKind: "signup", authLoading: true });
    removeAccountDeletedMessage();
    const redirect = redirectAddresses().google;
    if (!deps.isInsideShell()) {
      try {
        await auth.goToGoogleSignIn(redirect);
      } catch (error) {
        patch({ authMessage: messageOf(error) ?? GOOGLE_NOT_OPENED, authLoading: false });
      }
      return;
    }
    let address: string | null = null;
    let failure: string | null = null;
    try {
      address = await auth.googleSignInAddress(redirect);
    } catch (error) {
      failure = messageOf(error);
    }
    patch({ authLoading: false });
    if (!address) {
      patch({ authMessage: failure ?? GOOGLE_NOT_OPENED });
      return;
    }
    try {
      await deps.openExternalUrl(address);
    } catch (error) {
      patch({ authMessage: messageOf(error) ?? GOOGLE_NOT_OPENED });
      return;
    }
    googleAttempt += 1;
    void lookForBrowserSignIn(googleAttempt);
  };

  const sendPasswordReset = async (email: string) => {
    patch({ authMessage: null, checkEmail: false, checkEmailKind: "signup", authLoading: true });
    try {
      await auth.sendPasswordReset(normaliseEmail(email), redirectAddresses().reset);
    } catch (error) {
      patch({ authMessage: messageOf(error) ?? AUTHORIZATION_FAILED, authLoading: false });
      return;
    }
    patch({ authLoading: false, checkEmail: true, checkEmailKind: "reset" });
    showSuccess("Password reset email sent", "Check your inbox and spam folder to choose a new password");
  };

  const leaveCheckEmail = () =>
    patch({ checkEmail: false, checkEmailKind: "signup", authMessage: null, signInEmail: "", signInPassword: "" });

  const updatePassword = async (password: string, confirmation: string) => {
    patch({ newPasswordError: null });
    if (password.length < MIN_PASSWORD_LENGTH) {
      patch({ newPasswordError: PASSWORD_LENGTH_TEXT });
      return;
    }
    if (password !== confirmation) {
      patch({ newPasswordError: "Passwords do not match" });
      return;
    }
    patch({ newPasswordSaving: true });
    try {
      await auth.updatePassword(password);
    } catch (error) {
      patch({ newPasswordSaving: false, newPasswordError: messageOf(error) ?? AUTHORIZATION_FAILED });
      return;
    }
    patch({ newPasswordSaving: false, passwordRecovery: false, ...EMPTY_NEW_PASSWORD, authMessage: null });
    showSuccess("Password updated", "Sign in with your new password");
    await signOutEverywhere();
  };

  const leaveNewPassword = async () => {
    patch({ passwordRecovery: false, ...EMPTY_NEW_PASSWORD });
    await signOutEverywhere();
  };

  const signOut = async () => {
    patch({ passwordRecovery: false, ...EMPTY_NEW_PASSWORD });
    deps.forgetVerified();
    keepSession(null);
    await signOutLocally();
    sweepAuthClientKeys();
  };

  const accountDeleted = async (message: string) => {
    storeAccountDeletedMessage(message);
    patch({ passwordRecovery: false, ...EMPTY_NEW_PASSWORD, authMessage: null, authLoading: false });
    showSuccess(message, DELETED_DESCRIPTION);
    keepSession(null);
    clearAddress();
    sweepAuthClientKeys();
    await signOutLocally();
  };

  return {
    restore,
    onAuthEvent,
    takeOver,
    signInWithPassword,
    signUp,
    signInWithGoogle,
    sendPasswordReset,
    leaveCheckEmail,
    updatePassword,
    leaveNewPassword,
    signOut,
    accountDeleted,
  };
}

export type AuthFlows = ReturnType<typeof createAuthFlows>;
