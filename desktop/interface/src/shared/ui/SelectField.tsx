// A labelled drop-down list: the label gets its ":" and "Select" stands for no choice.
import { useId } from "react";
import type { SettingsOption } from "../backend/appStateTypes";

export function SelectField(props: {
  label: string;
  options: SettingsOption[];
  value: string | null;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const id = useId();
  const label = props.label.endsWith(":") ? props.label : `${props.label}:`;
  const chosen = props.value !== null && props.options.some((option) => option.value === props.value);
  return (
    <div className="select-field">
      <label htmlFor={id}>{label}</label>
      <select
        id={id}
        value={chosen ? (props.value ?? "") : "\u0000none"}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.value)}
      >
        {!chosen && (
          <option value={"\u0000none"} disabled>
            Select
          </option>
        )}
        {props.options.map((option) => (
          <option key={option.value} value={option.value} disabled={option.disabled === true}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}
