import { describe, expect, it, vi } from "vitest";
import { BLOCKED_MESSAGE } from "../../../shared/microphone/microphoneAccess";
import { checkMicrophone, NOT_AVAILABLE } from "./microphoneCheck";

const CHECK = "plugin:macos-permissions|check_microphone_permission";
const REQUEST = "plugin:macos-permissions|request_microphone_permission";
const STATUS = "microphone_permission_status";

// A shell whose permission check grants from the given check on (never when 0), with the
// given states answered by the status command in turn.
function shell(grantAtCheck: number, states: string[]) {
  let checks = 0;
  const calls: string[] = [];
  const invoke = vi.fn(async (name: string) => {
    calls.push(name);
    if (name === CHECK) return grantAtCheck > 0 && ++checks >= grantAtCheck;
    if (name === STATUS) return states.shift() ?? "notDetermined";
    if (name === REQUEST) return null;
    throw new Error(`command ${name} not found`);
  });
  return { invoke, calls };
}

const check = (invoke: (name: string) => Promise<unknown>, insideShell = true, canCapture = true) =>
  checkMicrophone({ insideShell, invoke, canCapture, wait: async () => undefined });

describe("the voice creator's microphone check", () => {
  it("goes on at once when the shell says granted, even without the page's capture", async () => {
    const { invoke, calls } = shell(1, []);
    await check(invoke, true, false);
    expect(calls).toEqual([CHECK]);
  });

  it("asks for the permission and goes on at the first grant", async () => {
    const { invoke, calls } = shell(4, ["notDetermined"]);
    await check(invoke, true, false);
    expect(calls).toEqual([CHECK, STATUS, REQUEST, CHECK, CHECK, CHECK]);
  });

  it.each([
    ["refused before asking", ["denied"]],
    ["refused after 20 checks", ["notDetermined", "restricted"]],
  ])("fails with the blocked message when %s", async (_name, states) => {
    const { invoke, calls } = shell(0, states);
    await expect(check(invoke)).rejects.toThrow(BLOCKED_MESSAGE);
    if (states.length === 2) expect(calls.filter((name) => name === CHECK)).toHaveLength(21);
  });

  it.each([
    ["never granted, but the page can capture", shell(0, []).invoke, true, true, null],
    ["never granted and no capture", shell(0, []).invoke, true, false, NOT_AVAILABLE],
    ["failing commands, the page can capture", async () => Promise.reject(new Error("gone")), true, true, null],
    ["outside the shell with capture", shell(0, []).invoke, false, true, null],
    ["outside the shell without capture", shell(0, []).invoke, false, false, NOT_AVAILABLE],
  ])("%s", async (_name, invoke, insideShell, canCapture, failure) => {
    const checking = check(invoke, insideShell, canCapture);
    if (failure) await expect(checking).rejects.toThrow(failure);
    else await expect(checking).resolves.toBeUndefined();
  });
});
