import { describe, expect, it } from "vitest";
import { deferred } from "../../../test/fakeBackend";
import { createLockQueue } from "./lockQueue";

describe("auth lock queue", () => {
  it("runs holders of one name one after another, even after a failure, and forgets the name", async () => {
    const lock = createLockQueue();
    const order: string[] = [];
    const first = deferred<void>();
    const a = lock("sb-auth", -1, async () => {
      order.push("a start");
      await first.promise;
      order.push("a end");
      throw new Error("a failed");
    });
    const b = lock("sb-auth", -1, async () => {
      order.push("b");
      return 2;
    });
    const other = lock("other", -1, async () => {
      order.push("other");
      return 3;
    });
    await other;
    expect(order).toEqual(["a start", "other"]);
    first.resolve();
    await expect(a).rejects.toThrow("a failed");
    expect(await b).toBe(2);
    expect(order).toEqual(["a start", "other", "a end", "b"]);
    await Promise.resolve();
    await Promise.resolve();
    expect(lock.pendingNames()).toBe(0);
  });
});
