// The personal voice on the main view: ready, being confirmed or missing, with the creator and
// the deletion it opens, and the last failure under it.
import { useEffect, useRef } from "react";
import type { AppState, SettingsOption } from "../../../shared/backend/appStateTypes";
import type { BackendCalls } from "../../../shared/backend/backendCalls";
import { invoke, isInsideShell } from "../../../shared/shell/shellBridge";
import { showError, showSuccess } from "../../../shared/toasts/toasts";
import { openBrowserCapture } from "../api/browserCapture";
import { useVoiceCreator } from "../hooks/useVoiceCreator";
import { blockState, readVoiceRecord, voiceRecordSource } from "../state/voiceRecord";
import type { VoiceCreatorDeps } from "../state/voiceCreator";
import { DeleteVoiceDialog } from "./DeleteVoiceDialog";
import { VoiceCreatorDialog } from "./VoiceCreatorDialog";
import { DeleteIcon, ReplaceIcon, VoiceIcon } from "./VoiceIcons";
import "./personalVoice.css";

export interface VoiceBlockProps {
  appState: AppState | null;
  languages: SettingsOption[];
  targetLanguage: string;
  reloadFresh: () => Promise<AppState>;
  calls: Pick<BackendCalls, "createPersonalVoice" | "deletePersonalVoice">;
  // Raised by the create-voice prompt: the creator opens by itself.
  creatorSignal: number;
  // Stand-ins for the shell, the web view's capture and the toasts, for tests.
  deps?: Partial<VoiceCreatorDeps>;
}

function pageDeps(props: VoiceBlockProps): VoiceCreatorDeps {
  const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  return {
    insideShell: isInsideShell,
    invoke: (name) => invoke(name),
    getUserMedia: media?.getUserMedia ? (constraints) => media.getUserMedia(constraints) : undefined,
    openCapture: openBrowserCapture,
    createPersonalVoice: (form) => props.calls.createPersonalVoice(form),
    deletePersonalVoice: () => props.calls.deletePersonalVoice(),
    reloadFresh: () => props.reloadFresh(),
    showError,
    showSuccess,
    warn: (message, error) => console.warn(message, error),
    createUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    ...props.deps,
  };
}

export function VoiceBlock(props: VoiceBlockProps) {
  const { creator, view } = useVoiceCreator(() => pageDeps(props));
  const state = blockState(readVoiceRecord(voiceRecordSource(props.appState)));
  const busy = view.saving;

  const seenSignal = useRef(0);
  useEffect(() => {
    if (props.creatorSignal === seenSignal.current) return;
    seenSignal.current = props.creatorSignal;
    const current = creator.get();
    if (props.creatorSignal !== 0 && state !== "ready" && !current.open && !current.saving) creator.open(props.targetLanguage);
  }, [props.creatorSignal, state, props.targetLanguage, creator]);

  return (
    <div className="voice-block" data-testid="voice-block" data-state={state}>
      {state === "ready" && (
        <div className="voice-box">
          <span className="voice-box-title">Voice created</span>
          <span className="voice-box-actions">
            <button
              type="button"
              className="icon-button"
              aria-label="Delete personal voice"
              title="Delete personal voice"
              disabled={busy}
              onClick={() => creator.openDelete()}
            >
              <DeleteIcon />
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label="Replace personal voice"
              title="Replace personal voice"
              disabled={busy}
              onClick={() => creator.open(props.targetLanguage)}
            >
              <ReplaceIcon />
            </button>
          </span>
        </div>
      )}
      {state === "checking" && (
        <div className="voice-box" role="status">
          <VoiceIcon />
          <span className="voice-box-text">
            <span className="voice-box-title">Checking personal voice</span>
            <span className="voice-box-line">Talvane is confirming your voice</span>
          </span>
        </div>
      )}
      {state === "missing" && (
        <button type="button" className="voice-box missing" disabled={busy} onClick={() => creator.open(props.targetLanguage)}>
          <VoiceIcon />
          <span className="voice-box-text">
            <span className="voice-box-title">Create your personal voice</span>
            <span className="voice-box-line">Record a short sample to start translations</span>
          </span>
        </button>
      )}
      {view.error && <p className="voice-error">{view.error}</p>}
      <VoiceCreatorDialog view={view} creator={creator} languages={props.languages} replacing={state === "ready"} />
      <DeleteVoiceDialog
        open={view.deleteOpen}
        saving={busy}
        onCancel={() => creator.closeDelete()}
        onDelete={() => void creator.confirmDelete()}
      />
    </div>
  );
}
