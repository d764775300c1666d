import { BrandAnimation } from "../../../shared/ui/BrandAnimation";

export function LoadingScreen(props: { text: string; detail?: string; action?: { label: string; onClick: () => void } }) {
  return (
    <main className="centred-screen" aria-busy="true">
      <BrandAnimation size={80} />
      <p className="loading-text">{props.text}</p>
      {props.detail && <p className="loading-detail">{props.detail}</p>}
      {props.action && (
        <button type="button" className="button secondary" onClick={props.action.onClick}>
          {props.action.label}
        </button>
      )}
    </main>
  );
}
