// The interface-wide state the root holds for every screen.
import type { View } from "../features/layout/components/MainLayout";
import type { AuthSession } from "../shared/auth/authSession";

export interface FrameState {
  session: AuthSession | null;
  authLoading: boolean;
  passwordRecovery: boolean;
  checkEmail: boolean;
  checkEmailKind: "signUp" | "passwordReset" | null;
  authMessage: string | null;
  view: View;
  sessionStartingMode: "testing" | "broadcasting" | null;
  sessionStopping: boolean;
  sessionStartError: string | null;
  virtualMicrophoneInstalled: boolean | null;
  installMessage: string | null;
  installing: boolean;
  microphoneBlocked: boolean;
  microphoneMessage: string | null;
  onboardingOpen: boolean;
  onboardingStep: number;
  createVoicePromptOpen: boolean;
  voiceCreatorSignal: number;
  broadcastConfirmOpen: boolean;
  broadcastConfirmDontShow: boolean;
  virtualMicrophoneDialogOpen: boolean;
  requiredUpdate: unknown;
}

export const initialFrameState: FrameState = {
  session: null,
  authLoading: true,
  passwordRecovery: false,
  checkEmail: false,
  checkEmailKind: null,
  authMessage: null,
  view: "main",
  sessionStartingMode: null,
  sessionStopping: false,
  sessionStartError: null,
  virtualMicrophoneInstalled: null,
  installMessage: null,
  installing: false,
  microphoneBlocked: false,
  microphoneMessage: null,
  onboardingOpen: false,
  onboardingStep: 0,
  createVoicePromptOpen: false,
  voiceCreatorSignal: 0,
  broadcastConfirmOpen: false,
  broadcastConfirmDontShow: false,
  virtualMicrophoneDialogOpen: false,
  requiredUpdate: null,
};

export function patchFrame(state: FrameState, change: Partial<FrameState>): FrameState {
  return { ...state, ...change };
}

// What a newly signed-in user starts with.
export const newUserReset: Partial<FrameState> = {
  sessionStartError: null,
  sessionStopping: false,
  onboardingOpen: false,
  onboardingStep: 0,
  createVoicePromptOpen: false,
  broadcastConfirmOpen: false,
  virtualMicrophoneDialogOpen: false,
};

// Switching the view clears the start error; leaving "main" also closes the create-voice prompt.
export function viewSwitch(state: FrameState, view: View): Partial<FrameState> {
  const change: Partial<FrameState> = { view, sessionStartError: null };
  if (state.view === "main" && view !== "main") {
    change.createVoicePromptOpen = false;
    change.voiceCreatorSignal = 0;
  }
  return change;
}
