// The password change of an e-mail account, sent to the hosted service.
import { useState, type FormEvent } from "react";
import { showError, showSuccess } from "../../../shared/toasts/toasts";
import { Dialog } from "../../../shared/ui/Dialog";
import { failureText, type AccountAnswer } from "../api/accountRequests";
import { MIN_PASSWORD_LENGTH, PASSWORD_LENGTH_TEXT } from "../state/signInForm";
import { BusyLabel } from "../../../shared/ui/BusyLabel";
import { TextField } from "./TextField";

const NEW_TOO_SHORT = "New password must be at least 8 characters";
const MISMATCH = "Passwords do not match";
const CURRENT_FIELD_ERRORS = ["Current password is incorrect", "Enter your current password"];

function checkFields(current: string, next: string, confirmation: string): string | null {
  if (!current) return "Enter your current password";
  if (next.length < MIN_PASSWORD_LENGTH) return NEW_TOO_SHORT;
  return next === confirmation ? null : MISMATCH;
}

export function ChangePasswordDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  send: (currentPassword: string, newPassword: string) => Promise<AccountAnswer>;
}) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const close = (open: boolean) => {
    if (open || sending) return;
    setCurrent("");
    setNext("");
    setConfirmation("");
    setError(null);
    props.onOpenChange(false);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    const problem = checkFields(current, next, confirmation);
    setError(problem);
    if (problem) return;
    setSending(true);
    let answer: AccountAnswer;
    try {
      answer = await props.send(current, next);
    } catch (failure) {
      setSending(false);
      showError(failureText(failure), "The action could not be completed");
      return;
    }
    setSending(false);
    if (!answer.ok) {
      setError(answer.error);
      return;
    }
    setCurrent("");
    setNext("");
    setConfirmation("");
    setError(null);
    props.onOpenChange(false);
    showSuccess("Password updated", "Your account is up to date");
  };

  const newTooShort = next.length > 0 && next.length < MIN_PASSWORD_LENGTH;
  const mismatch = confirmation.length > 0 && confirmation !== next;
  const currentError = error && CURRENT_FIELD_ERRORS.includes(error) ? error : null;
  const otherError = error && !currentError && error !== NEW_TOO_SHORT && error !== MISMATCH ? error : null;
  const blocked = sending || !current || next.length < MIN_PASSWORD_LENGTH || next !== confirmation;

  return (
    <Dialog
      open={props.open}
      onOpenChange={close}
      title="Change password"
      description="Confirm your current password, then choose a new one"
    >
      <form className="dialog-form" noValidate onSubmit={(event) => void save(event)}>
        <TextField label="Current password:" type="password" autoComplete="current-password" value={current} onChange={setCurrent} error={currentError} />
        <TextField
          label="New password:"
          type="password"
          autoComplete="new-password"
          value={next}
          onChange={setNext}
          error={newTooShort ? NEW_TOO_SHORT : null}
          hint={PASSWORD_LENGTH_TEXT}
        />
        <TextField
          label="Confirm new password:"
          type="password"
          autoComplete="new-password"
          value={confirmation}
          onChange={setConfirmation}
          error={mismatch ? MISMATCH : null}
        />
        {otherError && (
          <p className="field-note error" role="alert">
            {otherError}
          </p>
        )}
        <div className="dialog-buttons">
          <button type="button" className="button secondary" disabled={sending} onClick={() => close(false)}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={blocked} aria-busy={sending || undefined}>
            <BusyLabel busy={sending} text="Save password" />
          </button>
        </div>
      </form>
    </Dialog>
  );
}
