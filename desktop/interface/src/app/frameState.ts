// The interface-wide state the root holds for every screen.
import type { View } from "../features/layout/components/MainLayout";
import { initialAuthFrame, type AuthFrame } from "../features/auth/state/authFrame";
import type { RequiredUpdate } from "../features/updates/api/updateFlow";

export interface FrameState extends AuthFrame {
  view: View;
  sessionStartingMode: "testing" | "broadcasting" | null;
  requiredUpdate: RequiredUpdate | null;
}

export const initialFrameState: FrameState = {
  ...initialAuthFrame,
  view: "main",
  sessionStartingMode: null,
  requiredUpdate: null,
};

export function patchFrame(state: FrameState, change: Partial<FrameState>): FrameState {
  return { ...state, ...change };
}
