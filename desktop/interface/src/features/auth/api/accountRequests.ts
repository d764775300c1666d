// The hosted service's two account changes, read the way the account view needs them.
import type { BackendCalls } from "../../../shared/backend/backendCalls";
import { readJsonBody } from "../../../shared/backend/failures";

export type AccountAnswer = { ok: true; message: string | null } | { ok: false; error: string };

function text(body: unknown, name: string): string | null {
  const value = body && typeof body === "object" ? (body as Record<string, unknown>)[name] : undefined;
  return typeof value === "string" && value ? value : null;
}

// A request that gets no answer at all rejects.
async function read(response: Response): Promise<AccountAnswer> {
  const body = await readJsonBody(response);
  const refused = body && typeof body === "object" && (body as Record<string, unknown>).ok === false;
  if (!response.ok || refused) return { ok: false, error: text(body, "error") ?? `Action failed (${response.status})` };
  return { ok: true, message: text(body, "message") };
}

type AccountCalls = Pick<BackendCalls, "changePassword" | "deleteAccount">;

export const changePassword = async (calls: AccountCalls, currentPassword: string, newPassword: string) =>
  read(await calls.changePassword({ currentPassword, newPassword }));

export const deleteAccount = async (calls: AccountCalls) => read(await calls.deleteAccount());

export const failureText = (error: unknown) => (error instanceof Error && error.message) || "Action failed";
