// A labelled input of the sign-in and account screens, with a hint or its error under it.
import { useId, type ReactNode } from "react";

export function TextField(props: {
  label: string;
  type: "email" | "password";
  value: string;
  onChange: (value: string) => void;
  onBlur?: () => void;
  error?: string | null;
  hint?: string | null;
  autoComplete?: string;
  autoFocus?: boolean;
  beside?: ReactNode;
}) {
  const id = useId();
  const noteId = `${id}-note`;
  const note = props.error ?? props.hint ?? null;
  return (
    <div className="field">
      <div className="field-label-row">
        <label htmlFor={id}>{props.label}</label>
        {props.beside}
      </div>
      <input
        id={id}
        className={props.error ? "invalid" : undefined}
        type={props.type}
        value={props.value}
        autoComplete={props.autoComplete}
        autoFocus={props.autoFocus}
        aria-invalid={props.error ? true : undefined}
        aria-describedby={note ? noteId : undefined}
        onChange={(event) => props.onChange(event.target.value)}
        onBlur={props.onBlur}
      />
      {note && (
        <p id={noteId} className={props.error ? "field-note error" : "field-note"}>
          {note}
        </p>
      )}
    </div>
  );
}
