// The signed-out screens make the window as tall as their content: never shorter than 600 px,
// never taller than the work area allows, and never shrinking below what the window has.
import type { WindowControl } from "./windowControl";

const MIN_HEIGHT = 600;
const WORK_AREA_MARGIN = 80;
const TOLERANCE = 4;

export function measureContentHeight(doc: Document, currentInnerHeight: number): number {
  const root = doc.querySelector<HTMLElement>("[data-window-fit-content]");
  if (!root) return currentInnerHeight;
  let overflow = 0;
  for (const container of doc.querySelectorAll<HTMLElement>("[data-fit-scroll-container]")) {
    overflow = Math.max(overflow, container.scrollHeight - container.clientHeight);
  }
  return Math.ceil(root.getBoundingClientRect().height + overflow);
}

// The height to set, or null when the window is close enough already.
export function fitTarget(input: {
  contentHeight: number;
  workAreaHeight: number | null;
  screenAvailHeight: number;
  currentHeight: number;
}): number | null {
  const available = input.workAreaHeight ?? input.screenAvailHeight;
  const upper = Math.max(MIN_HEIGHT, Math.floor(available - WORK_AREA_MARGIN));
  const target = Math.min(upper, Math.max(MIN_HEIGHT, input.contentHeight));
  return Math.abs(input.currentHeight - target) <= TOLERANCE ? null : target;
}

export async function fitWindowToContent(control: WindowControl, doc: Document = document) {
  try {
    const size = await control.innerSize();
    const target = fitTarget({
      contentHeight: measureContentHeight(doc, size.height),
      workAreaHeight: await control.monitorWorkAreaHeight(),
      screenAvailHeight: window.screen.availHeight,
      currentHeight: size.height,
    });
    if (target !== null) await control.setInnerSize(size.width, target);
  } catch (error) {
    console.error("Failed to fit window to content", error);
  }
}
