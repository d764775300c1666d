// Why the last session failed or stopped, above the main view.
import { Alert } from "../../../shared/ui/Alert";
import { explainFailure } from "../state/sessionFailures";

export function SessionErrorAlert(props: { text: string }) {
  const { title, description } = explainFailure(props.text);
  return (
    <Alert title={title} testId="session-error-alert">
      {description}
    </Alert>
  );
}
