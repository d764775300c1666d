// Deleting the account at the hosted service; on success the caller ends the sign-in.
import { useState } from "react";
import { showError } from "../../../shared/toasts/toasts";
import { Dialog } from "../../../shared/ui/Dialog";
import { failureText, type AccountAnswer } from "../api/accountRequests";
import { BusyLabel } from "../../../shared/ui/BusyLabel";

const FAILED = "The action could not be completed";

export function DeleteAccountDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  send: () => Promise<AccountAnswer>;
  onDeleted: (message: string) => void;
}) {
  const [sending, setSending] = useState(false);

  const remove = async () => {
    setSending(true);
    let answer: AccountAnswer;
    try {
      answer = await props.send();
    } catch (failure) {
      setSending(false);
      showError(failureText(failure), FAILED);
      return;
    }
    setSending(false);
    if (!answer.ok) {
      showError(answer.error, FAILED);
      return;
    }
    props.onOpenChange(false);
    props.onDeleted(answer.message ?? "Your account was deleted");
  };

  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !sending && props.onOpenChange(open)}
      title="Delete account?"
      description="Your Talvane account and your saved voice will be deleted permanently. This cannot be undone."
      buttons={
        <>
          <button type="button" className="button secondary" disabled={sending} onClick={() => props.onOpenChange(false)}>
            Cancel
          </button>
          <button type="button" className="button danger" disabled={sending} aria-busy={sending || undefined} onClick={() => void remove()}>
            <BusyLabel busy={sending} text="Delete permanently" />
          </button>
        </>
      }
    />
  );
}
