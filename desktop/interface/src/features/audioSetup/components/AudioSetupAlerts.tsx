// The two setup alerts above the main layout: microphone access and the virtual microphone.
import { Alert } from "../../../shared/ui/Alert";

export function MicrophoneAlert(props: { message: string | null; onOpenSettings: () => void }) {
  return (
    <Alert
      title="Microphone access is required"
      testId="microphone-alert"
      actions={
        <button type="button" className="link underlined" onClick={props.onOpenSettings}>
          Open microphone settings
        </button>
      }
    >
      {props.message || "Enable the microphone for Talvane in your desktop's Sound settings before starting test or broadcast"}
    </Alert>
  );
}

export function VirtualMicrophoneAlert(props: {
  message: string | null;
  installing: boolean;
  onInstall: () => void;
  onRefresh: () => void;
}) {
  return (
    <Alert
      title="Talvane Virtual Cable required for Broadcast"
      testId="virtual-microphone-alert"
      actions={
        <>
          <button type="button" className="link underlined" disabled={props.installing} onClick={props.onInstall}>
            {props.installing ? <span className="spinner" role="status" aria-label="Installing" /> : "Install Talvane Virtual Cable"}
          </button>
          <button type="button" className="link underlined" onClick={props.onRefresh}>
            Refresh
          </button>
        </>
      }
    >
      <p>Talvane uses Talvane Virtual Cable to send translated speech to Zoom, Google Meet, Discord, Teams, and other apps.</p>
      <p className="alert-small">
        Talvane Virtual Cable is a pair of sound-server devices Talvane adds for you: it plays into "Talvane Virtual Cable
        Input", and call apps hear it from "Talvane Virtual Cable Output".
      </p>
      {props.message && <p className="alert-message">{props.message}</p>}
    </Alert>
  );
}
