// The one place that knows how commands reach the desktop shell. The shell injects
// `window.talvane` with `invoke(name, args)` at document start; a plain browser has no such
// object, and every command then fails with ShellChannelAbsent so callers can tell "outside the
// shell" apart from a command that failed.

export type ShellArgs = Record<string, unknown>;

interface ShellChannel {
  invoke(name: string, args?: ShellArgs): Promise<unknown>;
}

declare global {
  interface Window {
    talvane?: ShellChannel;
  }
}

export class ShellChannelAbsent extends Error {
  constructor(command: string) {
    super(`The desktop command channel is not available (${command})`);
    this.name = "ShellChannelAbsent";
  }
}

function channel(): ShellChannel | undefined {
  if (typeof window === "undefined") return undefined;
  const candidate = window.talvane;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

export function isInsideShell(): boolean {
  return channel() !== undefined;
}

export function isChannelAbsent(error: unknown): boolean {
  return error instanceof ShellChannelAbsent;
}

// The shell rejects with a plain sentence; it becomes an Error carrying that sentence.
export async function invoke<T = unknown>(name: string, args?: ShellArgs): Promise<T> {
  const shell = channel();
  if (!shell) throw new ShellChannelAbsent(name);
  try {
    return (await shell.invoke(name, args)) as T;
  } catch (failure) {
    if (failure instanceof Error) throw failure;
    throw new Error(typeof failure === "string" ? failure : String(failure), { cause: failure });
  }
}

// The shell's events for its page arrive as window events "talvane:<name>" with a `detail`.
// Returns the function that stops listening.
export function onShellEvent(name: string, handler: (detail: unknown) => void): () => void {
  const type = `talvane:${name}`;
  const listener = (event: Event) => handler((event as CustomEvent<unknown>).detail);
  window.addEventListener(type, listener);
  return () => window.removeEventListener(type, listener);
}
