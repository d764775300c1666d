// Shown when a session could not start for want of a personal voice; it leads to the creator.
import { Dialog } from "../../../shared/ui/Dialog";

export function CreateVoicePrompt(props: { open: boolean; onClose: () => void; onCreate: () => void }) {
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && props.onClose()}
      title="Create personal voice"
      description="Create your voice before starting test or broadcast"
      buttons={
        <>
          <button type="button" className="button secondary" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="button primary" onClick={props.onCreate}>
            Create personal voice
          </button>
        </>
      }
    />
  );
}
