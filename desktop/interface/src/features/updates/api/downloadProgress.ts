// How far the update's download has come, from the shell's "update-download" events.

export interface DownloadEvent {
  event: "started" | "progress" | "finished";
  downloaded: number;
  contentLength: number | null;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
  finished: boolean;
}

export const NO_DOWNLOAD: DownloadProgress = { downloaded: 0, total: null, finished: false };

function count(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// The shell's event detail, or null for anything else.
export function readDownloadEvent(detail: unknown): DownloadEvent | null {
  if (typeof detail !== "object" || detail === null) return null;
  const fields = detail as Record<string, unknown>;
  const event = fields.event;
  if (event !== "started" && event !== "progress" && event !== "finished") return null;
  return { event, downloaded: count(fields.downloaded) ?? 0, contentLength: count(fields.contentLength) };
}

export function nextDownloadProgress(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case "started":
      return { downloaded: 0, total: event.contentLength, finished: false };
    case "progress":
      return { ...progress, downloaded: Math.max(progress.downloaded, event.downloaded), total: event.contentLength ?? progress.total };
    case "finished":
      return { ...progress, downloaded: Math.max(progress.downloaded, event.downloaded), finished: true };
  }
}

// A whole number of percent while the size is known, else none.
export function downloadPercent(progress: DownloadProgress): number | null {
  if (progress.finished) return 100;
  if (!progress.total) return null;
  return Math.min(100, Math.floor((progress.downloaded / progress.total) * 100));
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

export function downloadCaption(progress: DownloadProgress): string {
  if (progress.finished) return "Downloaded. Checking and installing…";
  if (progress.total) return `Downloading: ${megabytes(progress.downloaded)} of ${megabytes(progress.total)} MB`;
  return `Downloading: ${megabytes(progress.downloaded)} MB`;
}
