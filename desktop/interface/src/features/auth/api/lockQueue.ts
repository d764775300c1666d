// A lock for the auth client in place of the browser's: per name a queue in which each holder
// starts after the previous one has finished, succeeded or failed. A name is forgotten when its
// last holder finishes, so the map does not grow.
export type LockFunction = <R>(name: string, acquireTimeout: number, fn: () => Promise<R>) => Promise<R>;

export function createLockQueue(): LockFunction & { pendingNames(): number } {
  const tails = new Map<string, Promise<unknown>>();

  const lock = <R,>(name: string, _acquireTimeout: number, fn: () => Promise<R>): Promise<R> => {
    const previous = tails.get(name) ?? Promise.resolve();
    const run = previous.then(
      () => fn(),
      () => fn(),
    );
    const settled = run.then(
      () => undefined,
      () => undefined,
    );
    tails.set(name, settled);
    void settled.then(() => {
      if (tails.get(name) === settled) tails.delete(name);
    });
    return run;
  };

  return Object.assign(lock, { pendingNames: () => tails.size });
}
