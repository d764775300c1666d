// Opened when a start needs a personal voice. The voice creator takes its place when it exists;
// until then the dialog says what is missing.
import { Dialog } from "../shared/ui/Dialog";

export function CreateVoicePrompt(props: { open: boolean; onClose: () => void }) {
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && props.onClose()}
      title="Create your personal voice"
      description="A personal voice is needed before you can start a session."
      buttons={
        <button type="button" className="button primary" onClick={props.onClose}>
          OK
        </button>
      }
    />
  );
}
