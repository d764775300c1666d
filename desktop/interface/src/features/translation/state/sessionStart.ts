// Listen and Broadcast: the backend and the microphone first, then the start request, and each
// failure sent where the user will see it.
import { explainFailure, isMicrophoneFailure, isPersonalVoiceRequired } from "./sessionFailures";

export type SessionMode = "testing" | "broadcasting";

export interface StartSteps {
  backendReady: () => boolean;
  ensureBackend: () => Promise<boolean>;
  backendError: () => string | null;
  ensureMicrophone: () => Promise<void>;
  unblockMicrophone: () => void;
  blockMicrophone: (text: string) => void;
  start: (mode: SessionMode) => Promise<unknown>;
  voiceReady: () => boolean;
  openCreateVoice: () => void;
  setStartError: (text: string | null) => void;
  setStartingMode: (mode: SessionMode | null) => void;
  showError: (title: string, description: string) => void;
}

const FALLBACK = { testing: "Test could not be started", broadcasting: "Broadcast could not be started" };
const VOICE_TOAST = { testing: "Test did not start", broadcasting: "Broadcast did not start" };

export async function startSession(mode: SessionMode, steps: StartSteps): Promise<void> {
  steps.setStartError(null);
  steps.setStartingMode(mode);
  try {
    const [backendUp] = await Promise.all([
      steps.backendReady() ? Promise.resolve(true) : steps.ensureBackend(),
      steps.ensureMicrophone(),
    ]);
    if (!backendUp && !steps.backendReady()) throw new Error(steps.backendError() || "Backend failed to start");
    steps.unblockMicrophone();
    await steps.start(mode);
  } catch (error) {
    const text = (error instanceof Error ? error.message : String(error ?? "")) || FALLBACK[mode];
    if (isMicrophoneFailure(text)) {
      steps.blockMicrophone(text);
    } else if (isPersonalVoiceRequired(text)) {
      if (steps.voiceReady()) steps.showError(VOICE_TOAST[mode], "Personal voice could not be verified. Try again in a moment");
      else steps.openCreateVoice();
    } else {
      steps.setStartError(text);
      const { title, description } = explainFailure(text);
      steps.showError(title, description);
    }
  } finally {
    steps.setStartingMode(null);
  }
}
