// The dialogs on the way to Broadcast: the call-microphone confirmation and the note that the
// virtual microphone is missing.
import { useState } from "react";
import { Dialog } from "../../../shared/ui/Dialog";

export function CallMicrophoneConfirmation(props: {
  open: boolean;
  startingMode: "testing" | "broadcasting" | null;
  onCancel: () => void;
  onConfirm: (hideNextTime: boolean) => void;
}) {
  const [hide, setHide] = useState(false);
  const busy = props.startingMode !== null;
  const close = () => {
    setHide(false);
    props.onCancel();
  };
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && close()}
      title="Prepare call microphone"
      description="In your call app, choose Talvane Virtual Cable Output as the microphone so others hear the translated voice"
      buttons={
        <>
          <button type="button" className="button secondary" disabled={busy} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className="button primary"
            disabled={busy}
            onClick={() => {
              const hideNextTime = hide;
              setHide(false);
              props.onConfirm(hideNextTime);
            }}
          >
            {props.startingMode === "broadcasting" ? <span className="spinner" role="status" aria-label="Starting" /> : "Confirm and start"}
          </button>
        </>
      }
    >
      <img
        className="dialog-picture"
        src="/onboarding/broadcast.svg"
        width={320}
        height={200}
        alt="Call app microphone settings with a virtual microphone selected"
      />
      <label className="check-row">
        <input type="checkbox" checked={hide} disabled={busy} onChange={(event) => setHide(event.target.checked)} />
        Don't show me again
      </label>
    </Dialog>
  );
}

export function VirtualMicrophoneDialog(props: { open: boolean; onCancel: () => void; onInstall: () => void }) {
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && props.onCancel()}
      title="Virtual microphone required"
      description="Broadcast uses Talvane Virtual Cable to send translated speech to other apps"
      buttons={
        <>
          <button type="button" className="button secondary" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="button primary" onClick={props.onInstall}>
            Install Talvane Virtual Cable
          </button>
        </>
      }
    />
  );
}
