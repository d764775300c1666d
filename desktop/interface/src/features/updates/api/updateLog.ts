// The update flow's log entries: an event name and a record on the console.

export interface LoggedError {
  name: string;
  message: string;
  stack?: string;
}

export function describeFailure(failure: unknown): LoggedError {
  if (failure instanceof Error) return { name: failure.name, message: failure.message, stack: failure.stack };
  const message = typeof failure === "string" && failure ? failure : "Unknown updater error";
  return { name: typeof failure, message };
}

export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === "string" ? failure : "";
}

export function logUpdateEvent(event: string, record: Record<string, unknown>) {
  console.info(event, record);
}
