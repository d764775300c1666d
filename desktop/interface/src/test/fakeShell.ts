// A stand-in for the desktop shell's command channel: each command is answered by a handler
// (a value, or a function that may throw a sentence); unknown commands reject like the shell does.
import { vi } from "vitest";

export type FakeHandler = unknown | ((args?: Record<string, unknown>) => unknown);

export function installFakeShell(handlers: Record<string, FakeHandler>) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (!(name in handlers)) throw `Unknown command ${name}`;
    const handler = handlers[name];
    return typeof handler === "function" ? await (handler as (a?: unknown) => unknown)(args) : handler;
  });
  window.talvane = { invoke };
  return invoke;
}

export function removeFakeShell() {
  delete window.talvane;
}
