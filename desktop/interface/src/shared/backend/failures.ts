// The two ways a failed backend answer becomes an error text.
import type { AppState } from "./appStateTypes";

export class BackendCallError extends Error {
  readonly status?: number;
  readonly state?: AppState;

  constructor(message: string, options: { status?: number; state?: AppState } = {}) {
    super(message);
    this.name = "BackendCallError";
    this.status = options.status;
    this.state = options.state;
  }
}

function textField(body: unknown, name: "error" | "message"): string | undefined {
  if (!body || typeof body !== "object") return undefined;
  const value = (body as Record<string, unknown>)[name];
  return typeof value === "string" && value ? value : undefined;
}

export async function readJsonBody(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

// "PREFIX (STATUS STATUSTEXT): DETAIL" with the detail from the body's error, message or text.
export async function statusTextError(response: Response, prefix: string): Promise<BackendCallError> {
  const text = await response.text().catch(() => "");
  let detail = text;
  try {
    const body: unknown = JSON.parse(text);
    detail = textField(body, "error") ?? textField(body, "message") ?? text;
  } catch {
    // not JSON: the text itself is the detail
  }
  const head = `${prefix} (${response.status} ${response.statusText})`;
  return new BackendCallError(detail ? `${head}: ${detail}` : head, { status: response.status });
}

// The body's error or message, else the fallback; a full app state in the body travels along.
export function bodyError(body: unknown, fallback: string, status?: number): BackendCallError {
  const state =
    body && typeof body === "object" && (body as Record<string, unknown>).state
      ? ((body as Record<string, unknown>).state as AppState)
      : undefined;
  return new BackendCallError(textField(body, "error") ?? textField(body, "message") ?? fallback, {
    status,
    state,
  });
}
