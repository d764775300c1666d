// The update toasts: one identity, so each step replaces the one before, and each stays until
// dismissed.
import { toast } from "sonner";
import { UPDATE_AVAILABLE_TOAST_ID } from "../../../shared/toasts/toasts";
import { DownloadProgressBar } from "../components/DownloadProgressBar";
import type { DownloadProgress } from "./downloadProgress";

const STAYS = { id: UPDATE_AVAILABLE_TOAST_ID, duration: Number.POSITIVE_INFINITY };
// A toast that replaces another keeps the fields it does not name: the steps after the offer
// drop its "Install".
const REPLACES_OFFER = { ...STAYS, action: undefined };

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
    action: {
      label: "Install",
      // The toast area closes a toast whose action was pressed unless told not to; this one
      // turns into the installing toast instead.
      onClick: (event) => {
        event.preventDefault();
        options.onInstall();
      },
    },
  });
}

// With `progress`, the download's bar under the description.
export function showUpdateLoading(title: string, description: string, progress?: DownloadProgress) {
  toast.loading(title, {
    ...REPLACES_OFFER,
    description: progress ? (
      <>
        {description}
        <DownloadProgressBar progress={progress} />
      </>
    ) : (
      description
    ),
  });
}

export function showUpdateInfo(title: string, description: string) {
  toast.info(title, { ...REPLACES_OFFER, description, closeButton: true });
}

export function showUpdateError(title: string, description: string) {
  toast.error(title, { ...REPLACES_OFFER, description, closeButton: true });
}
