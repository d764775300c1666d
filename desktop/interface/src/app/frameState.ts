// The interface-wide state the root holds for every screen.
import type { View } from "../features/layout/components/MainLayout";
import type { RequiredUpdate } from "../features/updates/api/updateFlow";
import type { AuthSession } from "../shared/auth/authSession";

export interface FrameState {
  session: AuthSession | null;
  authLoading: boolean;
  passwordRecovery: boolean;
  checkEmail: boolean;
  authMessage: string | null;
  view: View;
  sessionStartingMode: "testing" | "broadcasting" | null;
  requiredUpdate: RequiredUpdate | null;
}

export const initialFrameState: FrameState = {
  session: null,
  authLoading: true,
  passwordRecovery: false,
  checkEmail: false,
  authMessage: null,
  view: "main",
  sessionStartingMode: null,
  requiredUpdate: null,
};

export function patchFrame(state: FrameState, change: Partial<FrameState>): FrameState {
  return { ...state, ...change };
}
