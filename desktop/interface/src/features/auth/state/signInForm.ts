// The sign-in form's texts and rules by mode: headings, field checks and the failure alert.
export type SignInMode = "signin" | "signup" | "reset";

export const MODE_TEXTS: Record<SignInMode, { heading: string; line: string; submit: string }> = {
  signin: { heading: "Already have an account?", line: "Sign in with Google or enter your details", submit: "Sign in" },
  signup: { heading: "Create your account", line: "Use your Google account or enter your details", submit: "Create an account" },
  reset: {
    heading: "Reset your password",
    line: "Enter your email and we'll send password reset instructions",
    submit: "Send reset link",
  },
};

export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_LENGTH_TEXT = "Password must be at least 8 characters";

// What the account service gets: trimmed, lower-cased.
export const normaliseEmail = (email: string) => email.trim().toLowerCase();

const EMAIL_SHAPE = /^\S+@\S+\.\S+$/;

export function emailError(email: string): string | null {
  const trimmed = email.trim();
  if (!trimmed) return "Enter your email address";
  return EMAIL_SHAPE.test(trimmed) ? null : "Enter a valid email address";
}

export function passwordError(mode: SignInMode, password: string): string | null {
  if (mode === "signin") return password ? null : "Enter your password";
  if (mode === "signup") return password.length < MIN_PASSWORD_LENGTH ? PASSWORD_LENGTH_TEXT : null;
  return null;
}

export function confirmError(password: string, confirmation: string): string | null {
  if (confirmation.length < MIN_PASSWORD_LENGTH) return "Confirm your password";
  return confirmation === password ? null : "Passwords do not match";
}

const SIGN_IN_REFUSALS = [
  "invalid login credentials",
  "invalid credentials",
  "incorrect email",
  "invalid email or password",
  "email not confirmed",
  "confirm your email",
];

// The failure alert's text for an auth message in a mode.
export function alertText(mode: SignInMode, message: string): string {
  const lower = message.toLowerCase();
  if (mode === "reset") return message;
  if (mode === "signin") {
    return SIGN_IN_REFUSALS.some((part) => lower.includes(part))
      ? "Incorrect email or password. If you just created an account, confirm your email first"
      : message;
  }
  return lower.includes("rate limit")
    ? "Too many email requests. Please wait a few minutes and try again."
    : "We couldn't create your account. Please try again";
}

// A sign-up refusal that means the address is taken: answered like a new account.
export function isExistingAccountRefusal(message: string): boolean {
  const lower = message.toLowerCase();
  return ["already", "registered", "exists"].some((part) => lower.includes(part));
}
