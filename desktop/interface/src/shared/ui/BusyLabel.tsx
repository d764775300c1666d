// A button's text, or the loading placeholder while its request runs.
export function BusyLabel(props: { busy: boolean; text: string }) {
  if (!props.busy) return <>{props.text}</>;
  return (
    <>
      <span className="spinner" aria-hidden="true" />
      <span className="visually-hidden">{props.text}</span>
    </>
  );
}
