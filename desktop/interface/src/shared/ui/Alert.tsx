// An alert box: a title, a description and optional actions, in the error or plain style.
import type { ReactNode } from "react";

export function Alert(props: { title: string; children?: ReactNode; actions?: ReactNode; tone?: "error" | "plain"; testId?: string }) {
  return (
    <div role="alert" className={`alert ${props.tone ?? "error"} screen-alert`} data-testid={props.testId}>
      <p className="alert-title">{props.title}</p>
      {props.children && <div className="alert-text">{props.children}</div>}
      {props.actions && <div className="alert-actions">{props.actions}</div>}
    </div>
  );
}
