// Tab and Shift+Tab stay inside an open modal dialog. The dialog library's focus trap only holds
// focus that is already inside: a dialog that leaves the focus on the page when it opens would
// otherwise let Tab walk (and Return press) the controls behind it.
import { useEffect, type RefObject } from "react";

const TABBABLE = [
  "button:not([disabled])",
  "a[href]",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

export function useTabHeldInside(content: RefObject<HTMLElement | null>, open: boolean) {
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const dialog = content.current;
      if (event.key !== "Tab" || !dialog) return;
      // Inside a dialog (this one or one above it) the focus trap moves it.
      const focused = document.activeElement;
      if (focused instanceof Element && focused.closest('[role="dialog"], [role="alertdialog"]')) return;
      const controls = [...dialog.querySelectorAll<HTMLElement>(TABBABLE)];
      event.preventDefault();
      ((event.shiftKey ? controls.at(-1) : controls[0]) ?? dialog).focus();
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, [content, open]);
}
