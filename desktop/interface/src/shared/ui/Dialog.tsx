// The dialog every screen uses: centred, at most 560 px wide, over a dark overlay, with a close
// button at the top right unless the caller leaves it out.
import * as RadixDialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

export function Dialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  buttons?: ReactNode;
  closeButton?: boolean;
}) {
  return (
    <RadixDialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-overlay" />
        <RadixDialog.Content className="dialog-content" {...(props.description ? {} : { "aria-describedby": undefined })}>
          <RadixDialog.Title className="dialog-title">{props.title}</RadixDialog.Title>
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
