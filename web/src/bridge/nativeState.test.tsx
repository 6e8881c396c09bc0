import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { callCommand, LISTEN_COMMAND, setTransport, UNLISTEN_COMMAND } from "./bridge";
import { FakeTransport } from "./fake";
import { followNativeState, useNativeState } from "./nativeState";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Reads whose answers the test gives, in whatever order it likes.
function heldReads(shell: FakeTransport, cmd: string) {
  const held: ((value: unknown) => void)[] = [];
  const failures: ((text: string) => void)[] = [];
  shell.answerWith(
    cmd,
    () =>
      new Promise((resolve, reject) => {
        held.push(resolve);
        failures.push(reject);
      }),
  );
  return { held, failures };
}

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(cleanup);

const readInstalls = () => callCommand("sync_installs");

test("subscribes first and reads once the subscription stands, then reads again on every event", async () => {
  shell.answer("sync_installs", "first");
  const shown: unknown[] = [];
  followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
  await settle();
  expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "sync_installs"]);
  shell.answer("sync_installs", "second");
  shell.emit("sync-changed");
  await settle();
  expect(shown).toEqual(["first", "second"]);
});

test.each([
  ["in order, each replaces the one before", [0, 1], ["old", "new"]],
  ["newest first, the older answer is dropped", [1, 0], ["new"]],
])("two reads under way whose answers come back %s", async (_, order, expected) => {
  const { held } = heldReads(shell, "sync_installs");
  const shown: unknown[] = [];
  followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
  await settle();
  shell.emit("sync-changed");
  await settle();
  expect(held).toHaveLength(2);
  const answers = ["old", "new"];
  for (const index of order) {
    held[index](answers[index]);
    await settle();
  }
  expect(shown).toEqual(expected);
});

test("a failed read leaves what is shown and says so; a later answer shows again", async () => {
  const { held, failures } = heldReads(shell, "sync_installs");
  const shown: unknown[] = [];
  const failed: unknown[] = [];
  followNativeState(
    "sync-changed",
    readInstalls,
    (value) => shown.push(value),
    (failure) => failed.push(failure),
  );
  await settle();
  held[0]("kept");
  shell.emit("sync-changed");
  await settle();
  failures[1]("Something broke");
  shell.emit("sync-changed");
  await settle();
  held[2]("fresh");
  await settle();
  expect(shown).toEqual(["kept", "fresh"]);
  expect(failed).toEqual(["Something broke"]);
});

test("stopping before the subscription stands unsubscribes once it does, and nothing more is read or shown", async () => {
  shell.answer("sync_installs", "answer");
  const shown: unknown[] = [];
  const stop = followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
  stop();
  await settle();
  shell.emit("sync-changed");
  await settle();
  expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([{ id: 1 }]);
  expect(shell.listening("sync-changed")).toBe(0);
  expect(shell.argsOf("sync_installs")).toEqual([]);
  expect(shown).toEqual([]);
});

test("an answer that arrives after stopping is dropped", async () => {
  const { held } = heldReads(shell, "sync_installs");
  const shown: unknown[] = [];
  const stop = followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
  await settle();
  stop();
  held[0]("late");
  await settle();
  expect(shown).toEqual([]);
});

test("a refused subscription still reads once, and stopping it sends nothing and fails nowhere", async () => {
  shell.fail(LISTEN_COMMAND, "Command plugin:event|listen not allowed by ACL");
  shell.answer("sync_installs", "once");
  const shown: unknown[] = [];
  const stop = followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
  await settle();
  stop();
  await settle();
  expect(shown).toEqual(["once"]);
  expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([]);
});

describe("the owner's own read", () => {
  test.each([
    ["after an event's read, answered first: the event's older answer is dropped", [1, 0], ["mine"]],
    ["after an event's read, answered last: each is shown as it arrives", [0, 1], ["event's", "mine"]],
  ])("is numbered with the event's reads: %s", async (_, order, expected) => {
    const { held } = heldReads(shell, "sync_installs");
    const shown: unknown[] = [];
    const follow = followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
    await settle();
    held[0]!("first");
    await settle();
    shown.length = 0;
    shell.emit("sync-changed");
    await settle();
    const mine = follow.read();
    await settle();
    const answers = ["event's", "mine"];
    for (const index of order) {
      held[index + 1]!(answers[index]);
      await settle();
    }
    expect(shown).toEqual(expected);
    await expect(mine).resolves.toBe("mine");
  });

  test("settles with its answer even when a newer one is shown already", async () => {
    const { held } = heldReads(shell, "sync_installs");
    const shown: unknown[] = [];
    const follow = followNativeState("sync-changed", readInstalls, (value) => shown.push(value));
    await settle();
    const mine = follow.read();
    shell.emit("sync-changed");
    await settle();
    held[2]!("newer");
    await settle();
    held[1]!("mine");
    held[0]!("first");
    await expect(mine).resolves.toBe("mine");
    await settle();
    expect(shown).toEqual(["newer"]);
  });

  test("a failure is reported as the event's reads report theirs, and the read fails with it", async () => {
    const { held, failures } = heldReads(shell, "sync_installs");
    const failed: unknown[] = [];
    const follow = followNativeState(
      "sync-changed",
      readInstalls,
      () => {},
      (failure) => failed.push(failure),
    );
    await settle();
    held[0]!("first");
    const mine = follow.read();
    await settle();
    failures[1]!("busy");
    await expect(mine).rejects.toBe("busy");
    expect(failed).toEqual(["busy"]);
  });
});

function Installs() {
  const { value, failed } = useNativeState("sync-changed", () => callCommand<string>("sync_installs"));
  return <p>{failed ? "failed" : (value ?? "waiting")}</p>;
}

test("useNativeState shows the state, follows its event and unsubscribes when the component goes", async () => {
  shell.answer("sync_installs", "one install");
  const shown = render(<Installs />);
  expect(await screen.findByText("one install")).toBeTruthy();
  shell.answer("sync_installs", "two installs");
  await act(async () => {
    shell.emit("sync-changed");
    await settle();
  });
  expect(screen.getByText("two installs")).toBeTruthy();
  shown.unmount();
  await settle();
  expect(shell.listening("sync-changed")).toBe(0);
});
