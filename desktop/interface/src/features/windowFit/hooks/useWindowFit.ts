import { useEffect } from "react";
import { isInsideShell } from "../../../shared/shell/shellBridge";
import { shellWindow } from "../api/windowControl";
import { fitWindowToContent } from "../api/windowFit";

// Fits the window at the next frame and again 200 ms later after each change of what the
// screen shows (`screenKey`); both passes are dropped when the screen changes first.
export function useWindowFit(active: boolean, screenKey: string) {
  useEffect(() => {
    if (!active || !isInsideShell()) return;
    const frame = requestAnimationFrame(() => void fitWindowToContent(shellWindow));
    const later = setTimeout(() => void fitWindowToContent(shellWindow), 200);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(later);
    };
  }, [active, screenKey]);
}
