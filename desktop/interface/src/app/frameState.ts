// The interface-wide state the root holds for every screen.
import type { View } from "../features/layout/components/MainLayout";
import { initialAuthFrame, type AuthFrame } from "../features/auth/state/authFrame";
import type { RequiredUpdate } from "../features/updates/api/updateFlow";

export interface FrameState extends AuthFrame {
  view: View;
  sessionStartingMode: "testing" | "broadcasting" | null;
  requiredUpdate: RequiredUpdate | null;
  // Why the last start failed (the session error alert).
  sessionStartError: string | null;
  stopping: boolean;
  microphoneBlocked: boolean;
  microphoneMessage: string | null;
  // null until the first check after the backend is ready.
  virtualMicrophoneInstalled: boolean | null;
  installMessage: string | null;
  installing: boolean;
  callMicrophoneConfirmOpen: boolean;
  virtualMicrophoneDialogOpen: boolean;
  createVoicePromptOpen: boolean;
  // Raised by the create-voice prompt so that the voice creator opens; 0 when nothing asks.
  voiceCreatorSignal: number;
  onboardingOpen: boolean;
  onboardingStep: number;
}

export const initialFrameState: FrameState = {
  ...initialAuthFrame,
  view: "main",
  sessionStartingMode: null,
  requiredUpdate: null,
  sessionStartError: null,
  stopping: false,
  microphoneBlocked: false,
  microphoneMessage: null,
  virtualMicrophoneInstalled: null,
  installMessage: null,
  installing: false,
  callMicrophoneConfirmOpen: false,
  virtualMicrophoneDialogOpen: false,
  createVoicePromptOpen: false,
  voiceCreatorSignal: 0,
  onboardingOpen: false,
  onboardingStep: 0,
};

export function patchFrame(state: FrameState, change: Partial<FrameState>): FrameState {
  return { ...state, ...change };
}
