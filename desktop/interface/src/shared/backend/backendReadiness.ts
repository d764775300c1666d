// Brings up the backend service through the shell and keeps retrying while it does not answer.
import { Observable } from "../observable";
import { withTimeout } from "../withTimeout";

export interface BackendStatus {
  running: boolean;
}

export interface ReadinessShell {
  isInsideShell(): boolean;
  isChannelAbsent(error: unknown): boolean;
  invoke<T>(name: string): Promise<T>;
}

export interface Readiness {
  ready: boolean;
  error: string | null;
}

const STATUS_LIMIT_MS = 3_000;
const START_LIMIT_MS = 45_000;
const RETRY_MS = 2_500;

function failureText(error: unknown): string | null {
  if (error instanceof Error) return error.message || null;
  return typeof error === "string" && error ? error : null;
}

export class BackendReadiness extends Observable<Readiness> {
  private inFlight: Promise<boolean> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;

  constructor(private readonly shell: ReadinessShell) {
    super({ ready: false, error: null });
  }

  // One ensure at a time; callers asking meanwhile share its result.
  ensure = (): Promise<boolean> => {
    if (!this.shell.isInsideShell()) {
      this.update({ ready: true, error: null });
      return Promise.resolve(true);
    }
    this.inFlight ??= this.run().finally(() => {
      this.inFlight = null;
    });
    return this.inFlight;
  };

  // Called when a check elsewhere finds the backend gone: an ensure follows at once.
  markNotReady = () => {
    if (!this.get().ready) return;
    this.update({ ...this.get(), ready: false });
    void this.ensure();
  };

  dispose() {
    this.stopped = true;
    clearTimeout(this.retryTimer);
  }

  private async run(): Promise<boolean> {
    try {
      this.update({ ...this.get(), error: null });
      if (this.get().ready) {
        const status = await withTimeout(
          this.shell.invoke<BackendStatus>("backend_status"),
          STATUS_LIMIT_MS,
          "Backend status check timed out",
        );
        if (status?.running) return true;
      }
      this.update({ ready: false, error: null });
      const status = await withTimeout(
        this.shell.invoke<BackendStatus>("ensure_backend_started"),
        START_LIMIT_MS,
        "Talvane is still starting. This can take a moment after an update.",
      );
      const running = status?.running === true;
      this.update({ ready: running, error: running ? null : "Backend is not reachable" });
      return running;
    } catch (error) {
      if (this.shell.isChannelAbsent(error)) {
        this.update({ ready: true, error: null });
        return true;
      }
      this.update({ ready: false, error: failureText(error) ?? "Backend failed to start" });
      return false;
    }
  }

  // While the backend is down with an error, the next ensure follows 2.5 s after the error was
  // set; a new error restarts the wait.
  private update(next: Readiness) {
    const previous = this.get();
    if (previous.ready === next.ready && previous.error === next.error) return;
    this.set(next);
    if (previous.error !== next.error || previous.ready !== next.ready) {
      clearTimeout(this.retryTimer);
      this.retryTimer = undefined;
      if (!next.ready && next.error && !this.stopped) {
        this.retryTimer = setTimeout(() => void this.ensure(), RETRY_MS);
      }
    }
  }
}
