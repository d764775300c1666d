// Reached from a password-reset link: the new password, twice.
import type { FormEvent } from "react";
import { PASSWORD_LENGTH_TEXT } from "../state/signInForm";
import { BusyLabel } from "../../../shared/ui/BusyLabel";
import { TextField } from "./TextField";

export function SetNewPasswordScreen(props: {
  password: string;
  confirmation: string;
  error: string | null;
  saving: boolean;
  onPasswordChange: (value: string) => void;
  onConfirmationChange: (value: string) => void;
  onSave: () => void;
  onBack: () => void;
}) {
  const lengthIsTheError = props.error === PASSWORD_LENGTH_TEXT;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!props.saving) props.onSave();
  };
  return (
    <main className="auth-screen" data-fit-scroll-container="" data-testid="set-new-password-screen">
      <form className="auth-column card" noValidate onSubmit={submit}>
        <div className="auth-heading">
          <h1 className="screen-title">Set a new password</h1>
          <p className="auth-line">Choose a new password to continue using Talvane</p>
        </div>
        <TextField
          label="New password:"
          type="password"
          autoComplete="new-password"
          autoFocus
          value={props.password}
          onChange={props.onPasswordChange}
          error={lengthIsTheError ? PASSWORD_LENGTH_TEXT : null}
          hint={PASSWORD_LENGTH_TEXT}
        />
        <TextField
          label="Confirm new password:"
          type="password"
          autoComplete="new-password"
          value={props.confirmation}
          onChange={props.onConfirmationChange}
        />
        {props.error && !lengthIsTheError && (
          <p className="field-note error" role="alert">
            {props.error}
          </p>
        )}
        <div className="auth-buttons">
          <button type="submit" className="button primary" disabled={props.saving} aria-busy={props.saving || undefined}>
            <BusyLabel busy={props.saving} text="Update password" />
          </button>
          <button type="button" className="button secondary" disabled={props.saving} onClick={props.onBack}>
            Back to sign in
          </button>
        </div>
      </form>
    </main>
  );
}
