// The update download's bar in the installing toast: how much is in, when the size is known, and
// a line saying so.
import { downloadCaption, downloadPercent, type DownloadProgress } from "../api/downloadProgress";

export function DownloadProgressBar({ progress }: { progress: DownloadProgress }) {
  const percent = downloadPercent(progress);
  return (
    <span className="download-progress">
      <progress
        className="download-progress-bar"
        aria-label="Update download"
        max={100}
        {...(percent === null ? {} : { value: percent })}
      />
      <span className="download-progress-caption">{downloadCaption(progress)}</span>
    </span>
  );
}
