// The update toasts: one identity, so each step replaces the one before, and each stays until
// dismissed.
import { toast } from "sonner";
import { UPDATE_AVAILABLE_TOAST_ID } from "../../../shared/toasts/toasts";

const STAYS = { id: UPDATE_AVAILABLE_TOAST_ID, duration: Number.POSITIVE_INFINITY };

export function showUpdateAvailable(options: {
  warning: boolean;
  title: string;
  description: string;
  onInstall: () => void;
}) {
  const show = options.warning ? toast.warning : toast.info;
  show(options.title, {
    ...STAYS,
    description: options.description,
    closeButton: true,
    action: { label: "Install", onClick: options.onInstall },
  });
}

export function showUpdateLoading(title: string, description: string) {
  toast.loading(title, { ...STAYS, description });
}

export function showUpdateInfo(title: string, description: string) {
  toast.info(title, { ...STAYS, description, closeButton: true });
}

export function showUpdateError(title: string, description: string) {
  toast.error(title, { ...STAYS, description, closeButton: true });
}
