// The window commands of the shell that the window fit needs. Sizes from the shell are in
// physical pixels; the fit works in logical ones.
import { invoke } from "../../../shared/shell/shellBridge";

export interface WindowControl {
  innerSize(): Promise<{ width: number; height: number }>; // logical
  monitorWorkAreaHeight(): Promise<number | null>; // logical, null when no monitor is known
  setInnerSize(width: number, height: number): Promise<void>; // logical
}

interface PhysicalSize {
  width: number;
  height: number;
}

export const shellWindow: WindowControl = {
  async innerSize() {
    const [size, scale] = await Promise.all([
      invoke<PhysicalSize>("window_inner_size"),
      invoke<number>("window_scale_factor"),
    ]);
    return { width: size.width / scale, height: size.height / scale };
  },
  async monitorWorkAreaHeight() {
    const [monitor, scale] = await Promise.all([
      invoke<{ workArea: PhysicalSize } | null>("window_current_monitor"),
      invoke<number>("window_scale_factor"),
    ]);
    return monitor ? monitor.workArea.height / scale : null;
  },
  async setInnerSize(width, height) {
    await invoke("window_set_inner_size", { width, height });
  },
};
