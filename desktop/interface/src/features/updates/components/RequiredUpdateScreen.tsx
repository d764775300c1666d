// Over the whole window when the hosted service requires an update: the way out is the installer.
import { useState } from "react";
import { installerUrl } from "../api/updatePolicy";
import { openRequiredInstaller, type RequiredUpdate, type UpdateDeps } from "../api/updateFlow";

const DEFAULT_NOTES = "This update includes the latest Talvane fixes and improvements.";

export function RequiredUpdateScreen({ required, deps }: { required: RequiredUpdate; deps: UpdateDeps }) {
  const [opening, setOpening] = useState(false);
  const { policy } = required;
  const url = installerUrl(policy, deps.webSiteUrl, deps.installerPlatform);

  const download = async () => {
    if (opening) return;
    setOpening(true);
    if (!(await openRequiredInstaller(deps, required))) setOpening(false);
  };

  return (
    <main className="centred-screen" data-testid="required-update-screen">
      <div className="required-update">
        <img src="/logo-icon.svg" alt="" width={64} height={64} />
        <h1 className="screen-title">{policy.policy.title}</h1>
        <p className="required-update-message">{policy.policy.message}</p>
        <div className="required-update-box">
          <strong>Talvane {policy.version}</strong>
          <p>{policy.notes || DEFAULT_NOTES}</p>
        </div>
        <button
          type="button"
          className="button primary required-update-button"
          disabled={opening}
          aria-busy={opening}
          onClick={() => void download()}
        >
          {opening ? <span className="loading-placeholder" aria-label="Opening installer" /> : "Download installer"}
        </button>
        <p className="required-update-hint">Run the installer, then reopen Talvane</p>
        <a
          className="required-update-link"
          href={url}
          onClick={(event) => {
            event.preventDefault();
            void deps.openInstaller(url).catch(() => undefined);
          }}
        >
          {url}
        </a>
      </div>
    </main>
  );
}
