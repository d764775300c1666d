// The signed-in frame: header with the logo and the guide and account buttons, the current
// view, and the footer links.
import type { ReactNode } from "react";
import { config } from "../../../shared/config";
import { openExternalUrl } from "../../../shared/shell/openExternalUrl";
import { BrandAnimation } from "../../../shared/ui/BrandAnimation";

// The views of the signed-in frame; the frame holds which one is shown.
export type View = "main" | "guide" | "account";

const SITE_PAGES = [
  ["Terms & Conditions", "/terms-conditions/"],
  ["Privacy Policy", "/privacy-policy"],
  ["Support", "/support/"],
] as const;

const HEADER_BUTTONS: [View, string, string][] = [
  ["guide", "Open usage guide", "?"],
  ["account", "Account", "◉"],
];

function openSitePage(path: string) {
  openExternalUrl(config.webSiteUrl + path, { notice: false }).catch((error: unknown) =>
    console.error("Failed to open link", error),
  );
}

export function MainLayout(props: {
  view: View;
  onSwitchView: (view: View) => void;
  // banner: above every view; alert: above the main view only.
  banner?: ReactNode;
  alert?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="main-layout">
      <header className="main-header">
        <button type="button" className="logo" aria-label="Back to main" onClick={() => props.onSwitchView("main")}>
          <span className="logo-mark">
            <img className="logo-still" src="/logo-icon.svg" alt="" width={32} height={32} />
            <span className="logo-moving">
              <BrandAnimation size={32} />
            </span>
          </span>
          <span className="logo-words">
            <span className="logo-beta">Beta</span>
            <span className="logo-name">Talvane</span>
          </span>
        </button>
        <div className="header-buttons">
          {HEADER_BUTTONS.map(([view, label, glyph]) => (
            <button
              key={view}
              type="button"
              className="icon-button"
              aria-label={label}
              disabled={props.view === view}
              onClick={() => props.onSwitchView(view)}
            >
              {glyph}
            </button>
          ))}
        </div>
      </header>
      {(props.banner || (props.view === "main" && props.alert)) && (
        <div className="main-alerts">
          {props.banner}
          {props.view === "main" && props.alert}
        </div>
      )}
      <div className="main-view">{props.children}</div>
      <footer className="main-footer">
        <button type="button" className="link" onClick={() => props.onSwitchView("guide")}>
          Usage guide
        </button>
        {SITE_PAGES.map(([label, path]) => (
          <span key={path}>
            <span className="separator" aria-hidden="true">
              •
            </span>
            <button type="button" className="link" onClick={() => openSitePage(path)}>
              {label}
            </button>
          </span>
        ))}
      </footer>
    </div>
  );
}
