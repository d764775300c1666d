// The sign-in screen in its three modes: sign in, create an account, reset the password.
import { useEffect, useState, type FormEvent } from "react";
import { config } from "../../../shared/config";
import { openExternalUrl } from "../../../shared/shell/openExternalUrl";
import { MODE_TEXTS, PASSWORD_LENGTH_TEXT, alertText, confirmError, emailError, passwordError, type SignInMode } from "../state/signInForm";
import { BusyLabel } from "../../../shared/ui/BusyLabel";
import { GoogleMark } from "./GoogleMark";
import { TextField } from "./TextField";

type Touched = { email: boolean; password: boolean; confirm: boolean };
const UNTOUCHED: Touched = { email: false, password: false, confirm: false };

export interface SignInScreenProps {
  email: string;
  password: string;
  onEmailChange: (email: string) => void;
  onPasswordChange: (password: string) => void;
  message: string | null;
  loading: boolean;
  onSignIn: () => void;
  onSignUp: () => void;
  onGoogle: () => Promise<void>;
  onReset: () => void;
  // The window fit follows the mode: each shows a different set of fields.
  onModeChange?: (mode: SignInMode) => void;
}

function openSitePage(path: string) {
  openExternalUrl(config.webSiteUrl + path, { notice: false }).catch((error: unknown) =>
    console.error("Failed to open link", error),
  );
}

export function SignInScreen(props: SignInScreenProps) {
  const [mode, setMode] = useState<SignInMode>("signin");
  const [confirmation, setConfirmation] = useState("");
  const [touched, setTouched] = useState<Touched>(UNTOUCHED);
  // The failure alert stays hidden from the first edit until the next submit.
  const [edited, setEdited] = useState(false);

  const { onModeChange } = props;
  useEffect(() => onModeChange?.(mode), [mode, onModeChange]);

  const texts = MODE_TEXTS[mode];
  const errors = {
    email: touched.email ? emailError(props.email) : null,
    password: touched.password ? passwordError(mode, props.password) : null,
    confirm: touched.confirm && mode === "signup" ? confirmError(props.password, confirmation) : null,
  };
  const touch = (field: keyof Touched) => setTouched((previous) => ({ ...previous, [field]: true }));
  // Leaving a field marks it only when something was typed: focus passing through an empty field
  // (the e-mail is focused first) must not raise an error that moves the links under the pointer.
  const leave = (field: keyof Touched, value: string) => value && touch(field);

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setEdited(true);
    setConfirmation("");
    setTouched(UNTOUCHED);
    props.onEmailChange("");
    props.onPasswordChange("");
  };

  const edit = (change: () => void) => {
    setEdited(true);
    change();
  };

  const google = () => {
    setEdited(true);
    // Its own failure is news: show it.
    void props.onGoogle().finally(() => setEdited(false));
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (props.loading) return;
    setEdited(false);
    if (mode === "reset") {
      touch("email");
      if (!emailError(props.email)) props.onReset();
      return;
    }
    setTouched({ email: true, password: true, confirm: true });
    if (emailError(props.email) || passwordError(mode, props.password)) return;
    if (mode === "signin") props.onSignIn();
    else if (!confirmError(props.password, confirmation)) props.onSignUp();
  };

  return (
    <main className="auth-screen" data-fit-scroll-container="" data-testid="sign-in-screen">
      <form className="auth-column" noValidate onSubmit={submit}>
        <div className="auth-heading">
          <h1 className="screen-title">{texts.heading}</h1>
          <p className="auth-line">{texts.line}</p>
        </div>
        {props.message && !edited && (
          <p className="alert error" role="alert">
            {alertText(mode, props.message)}
          </p>
        )}
        {mode !== "reset" && (
          <>
            <button type="button" className="button google" disabled={props.loading} onClick={google}>
              <GoogleMark />
              Continue with Google
            </button>
            <div className="rule-with-word" role="separator">
              <span>or</span>
            </div>
          </>
        )}
        <TextField
          label="Email:"
          type="email"
          autoComplete="email"
          autoFocus
          value={props.email}
          onChange={(value) => edit(() => props.onEmailChange(value))}
          onBlur={() => leave("email", props.email)}
          error={errors.email}
        />
        {mode !== "reset" && (
          <TextField
            label="Password:"
            type="password"
            autoComplete={mode === "signup" ? "new-password" : "current-password"}
            value={props.password}
            onChange={(value) => edit(() => props.onPasswordChange(value))}
            onBlur={() => leave("password", props.password)}
            error={errors.password}
            hint={mode === "signup" ? PASSWORD_LENGTH_TEXT : null}
            beside={
              mode === "signin" && (
                <button type="button" className="link" onClick={() => switchMode("reset")}>
                  Forgot password?
                </button>
              )
            }
          />
        )}
        {mode === "signup" && (
          <TextField
            label="Confirm password:"
            type="password"
            autoComplete="new-password"
            value={confirmation}
            onChange={(value) => edit(() => setConfirmation(value))}
            onBlur={() => leave("confirm", confirmation)}
            error={errors.confirm}
          />
        )}
        <div className="auth-buttons">
          <button type="submit" className="button primary" disabled={props.loading} aria-busy={props.loading || undefined}>
            <BusyLabel busy={props.loading} text={texts.submit} />
          </button>
          {mode === "reset" && (
            <button type="button" className="button secondary" onClick={() => switchMode("signin")}>
              Back to sign in
            </button>
          )}
          {mode === "signin" && (
            <button type="button" className="button secondary" onClick={() => switchMode("signup")}>
              Create an account
            </button>
          )}
          {mode === "signup" && (
            <button type="button" className="button secondary" onClick={() => switchMode("signin")}>
              I already have an account
            </button>
          )}
        </div>
        <p className="auth-terms">
          By continuing, you agree to our{" "}
          <button type="button" className="link underlined" onClick={() => openSitePage("/terms-conditions/")}>
            Terms &amp; Conditions
          </button>{" "}
          and{" "}
          <button type="button" className="link underlined" onClick={() => openSitePage("/privacy-policy")}>
            Privacy Policy
          </button>
        </p>
      </form>
    </main>
  );
}
