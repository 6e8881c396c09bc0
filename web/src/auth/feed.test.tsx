import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls, type HeldCall } from "../../tests/calls";
import { setTransport } from "../bridge";
import { LISTEN_COMMAND, UNLISTEN_COMMAND } from "../bridge/bridge";
import { FakeTransport } from "../bridge/fake";
import { newerViewFilter, useAuthView } from "./feed";
import type { AuthView } from "./views";

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

let shell: FakeTransport;
let reads: HeldCall[];
beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeTransport();
  setTransport(shell);
  reads = holdCalls(shell, "auth_state");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Feed() {
  const value = useAuthView();
  return <output>{typeof value === "string" ? value : `${value.number} ${value.status}`}</output>;
}
const shown = () => screen.getByRole("status").textContent;

const signedIn = (number: number): AuthView => ({ number, status: "signedIn", displayName: "Ada" });
const signedOut = (number: number): AuthView => ({ number, status: "signedOut", notice: null });
const signingIn = (number: number): AuthView => ({ number, status: "signingIn" });

type Step = ["event", AuthView] | ["read", AuthView] | ["read fails"];

test("starts loading, and reads auth_state right after it starts to listen, before the listening stands", async () => {
  holdCalls(shell, LISTEN_COMMAND);
  render(<Feed />);
  expect(shown()).toBe("loading");
  await flush();
  expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "auth_state"]);
});

describe("the value", () => {
  test.each<[string, Step[], string]>([
    ["an event numbered 5, then a read numbered 4: the event's view stays", [["event", signedIn(5)], ["read", signedOut(4)]], "5 signedIn"],
    ["a read numbered 4, then an event numbered 5: the event's view", [["read", signedOut(4)], ["event", signedIn(5)]], "5 signedIn"],
    ["two events with the same number: the second is dropped", [["event", signingIn(5)], ["event", signedOut(5)]], "5 signingIn"],
    ["a read with the number of an event shown: dropped", [["event", signingIn(5)], ["read", signedOut(5)]], "5 signingIn"],
    ["an event after a read, older than it: dropped", [["read", signedIn(9)], ["event", signedOut(8)]], "9 signedIn"],
    ["a failed read after an event: the event's view stays", [["event", signedOut(3)], ["read fails"]], "3 signedOut"],
    ["a failed read with no event: failed", [["read fails"]], "failed"],
    ["a failed read, then an event: the event's view", [["read fails"], ["event", signingIn(2)]], "2 signingIn"],
  ])("%s", async (_, steps, value) => {
    render(<Feed />);
    await flush();
    for (const step of steps) {
      if (step[0] === "event") act(() => shell.emit("auth-changed", step[1]));
      else if (step[0] === "read") reads[0]!.answer(step[1]);
      else reads[0]!.fail("the shell has gone");
      await flush();
    }
    expect(shown()).toBe(value);
  });
});

test("going away while the listening is being set up removes it as soon as it stands", async () => {
  const listens = holdCalls(shell, LISTEN_COMMAND);
  const feed = render(<Feed />);
  await flush();
  feed.unmount();
  listens[0]!.answer(7);
  await flush();
  expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([{ id: 7 }]);
});

test("going away after the listening stands removes it at once", async () => {
  const feed = render(<Feed />);
  await flush();
  expect(shell.listening("auth-changed")).toBe(1);
  feed.unmount();
  await flush();
  expect(shell.listening("auth-changed")).toBe(0);
});

test("newerViewFilter takes the first view of any number, then only higher numbers", () => {
  const accept = newerViewFilter();
  expect([0, 3, 3, 2, 4].map((number) => accept(signedOut(number)))).toEqual([true, true, false, false, true]);
});
