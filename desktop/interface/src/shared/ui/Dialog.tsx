// The dialog every screen uses: centred, at most 560 px wide, over a dark overlay, with a close
// button at the top right unless the caller leaves it out.
import * as RadixDialog from "@radix-ui/react-dialog";
import { useRef, type ReactNode } from "react";
import { useTabHeldInside } from "./useTabHeldInside";

export function Dialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  // Shown above the title, and between the title and the description.
  above?: ReactNode;
  media?: ReactNode;
  children?: ReactNode;
  buttons?: ReactNode;
  closeButton?: boolean;
  // false: Escape and a click outside leave it open; only its own buttons close it.
  dismissible?: boolean;
  // false: focus stays where it was when it opens; Tab and Shift+Tab still move into it.
  focusOnOpen?: boolean;
  testId?: string;
}) {
  const content = useRef<HTMLDivElement>(null);
  useTabHeldInside(content, props.open);
  const keepOpen = (event: Event) => {
    if (props.dismissible === false) event.preventDefault();
  };
  return (
    <RadixDialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-overlay" />
        <RadixDialog.Content
          ref={content}
          className="dialog-content"
          data-testid={props.testId}
          onEscapeKeyDown={keepOpen}
          onPointerDownOutside={keepOpen}
          onInteractOutside={keepOpen}
          onOpenAutoFocus={(event) => {
            if (props.focusOnOpen === false) event.preventDefault();
          }}
          {...(props.description ? {} : { "aria-describedby": undefined })}
        >
          {props.above}
          <RadixDialog.Title className="dialog-title">{props.title}</RadixDialog.Title>
          {props.media}
          {props.description && <RadixDialog.Description className="dialog-description">{props.description}</RadixDialog.Description>}
          {props.children}
          {props.buttons && <div className="dialog-buttons">{props.buttons}</div>}
          {props.closeButton !== false && (
            <RadixDialog.Close className="dialog-close" aria-label="Close">
              ×
            </RadixDialog.Close>
          )}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
