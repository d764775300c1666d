// The part of the interface-wide state that sign-in and the account screens read and write.
import type { AuthSession } from "../../../shared/auth/authSession";

export type CheckEmailKind = "signup" | "reset";

export interface AuthFrame {
  session: AuthSession | null;
  // From start until the stored sign-in has been restored or found absent.
  restoring: boolean;
  // While a sign-in, sign-up, Google or reset request runs (and while restoring).
  authLoading: boolean;
  authMessage: string | null;
  checkEmail: boolean;
  checkEmailKind: CheckEmailKind;
  signInEmail: string;
  signInPassword: string;
  // The set-new-password screen.
  passwordRecovery: boolean;
  newPassword: string;
  newPasswordConfirm: string;
  newPasswordError: string | null;
  newPasswordSaving: boolean;
}

export const initialAuthFrame: AuthFrame = {
  session: null,
  restoring: true,
  authLoading: true,
  authMessage: null,
  checkEmail: false,
  checkEmailKind: "signup",
  signInEmail: "",
  signInPassword: "",
  passwordRecovery: false,
  newPassword: "",
  newPasswordConfirm: "",
  newPasswordError: null,
  newPasswordSaving: false,
};

export const EMPTY_NEW_PASSWORD = { newPassword: "", newPasswordConfirm: "", newPasswordError: null } as const;
