// The confirmation before the personal voice is deleted; it stays put while the deletion runs.
import { BusyLabel } from "../../../shared/ui/BusyLabel";
import { Dialog } from "../../../shared/ui/Dialog";

export function DeleteVoiceDialog(props: { open: boolean; saving: boolean; onCancel: () => void; onDelete: () => void }) {
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && !props.saving && props.onCancel()}
      dismissible={!props.saving}
      closeButton={!props.saving}
      title="Delete personal voice?"
      description="This removes your saved personal voice and cannot be undone. You can record a new sample later."
      buttons={
        <>
          <button type="button" className="button secondary" disabled={props.saving} onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="button danger"
            disabled={props.saving}
            aria-busy={props.saving || undefined}
            onClick={props.onDelete}
          >
            <BusyLabel busy={props.saving} text="Delete voice" />
          </button>
        </>
      }
    />
  );
}
