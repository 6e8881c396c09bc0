import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import {
  callCommand,
  LISTEN_COMMAND,
  listenTo,
  type NativeEvent,
  readAppVersion,
  setTransport,
  stopListening,
  UNLISTEN_COMMAND,
  VERSION_COMMAND,
} from "./bridge";
import { FakeTransport } from "./fake";

// Lets every answer that is due arrive.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("callCommand", () => {
  test.each([
    ["no arguments", undefined, {}],
    ["an empty object", {}, {}],
    ["its arguments", { installId: "a1", yours: true }, { installId: "a1", yours: true }],
  ])("a command given %s is sent exactly one argument object", async (_, args, sent) => {
    shell.answer("sync_answer", null);
    await callCommand("sync_answer", args);
    expect(shell.calls).toEqual([{ cmd: "sync_answer", args: sent }]);
  });

  test.each([
    ["an object", { number: 3, state: "signedIn" }],
    ["a list", ["C:\\Games", "/home/player/Games"]],
    ["a text", "stable"],
    ["a number", 0],
    ["a flag", false],
    ["null", null],
  ])("settles with the answer as it came: %s", async (_, answer) => {
    shell.answer("some_command", answer);
    await expect(callCommand("some_command")).resolves.toEqual(answer);
  });

  test.each([
    ["the command's own text", "sync_claim", "refused"],
    ["a text with quotes and blanks", "sync_claim", 'it went "wrong" 1 0'],
    ["an unknown command", "no_such_command", "Command no_such_command not found"],
    ["a closed shell command", "plugin:dialog|open", "Command plugin:dialog|open not allowed by ACL"],
  ])("fails with exactly the failure text: %s", async (_, cmd, text) => {
    if (cmd === "sync_claim") shell.fail(cmd, text);
    await expect(callCommand(cmd)).rejects.toBe(text);
  });

  test("answers that come back out of order each reach their own call", async () => {
    shell.answerWith(
      "echo",
      ({ value }) => new Promise((resolve) => setTimeout(() => resolve(value), 20 - Number(value))),
    );
    const answers = await Promise.all(Array.from({ length: 20 }, (_, i) => callCommand("echo", { value: i })));
    expect(answers).toEqual(Array.from({ length: 20 }, (_, i) => i));
  });
});

test("readAppVersion sends the shell's version command with an empty object and answers its text", async () => {
  shell.version = "1.0.2";
  await expect(readAppVersion()).resolves.toBe("1.0.2");
  expect(shell.calls).toEqual([{ cmd: VERSION_COMMAND, args: {} }]);
});

describe("listenTo", () => {
  test("the handler hears its own event with its payload, and no other", async () => {
    const heard: NativeEvent[] = [];
    await listenTo("auth-changed", (event) => heard.push(event));
    await listenTo("sync-changed", () => heard.push({ event: "wrong", id: 0, payload: null }));
    shell.emit("auth-changed", { number: 4, state: "signedIn" });
    expect(heard).toEqual([{ event: "auth-changed", id: 1, payload: { number: 4, state: "signedIn" } }]);
    expect(shell.argsOf(LISTEN_COMMAND)).toEqual([{ event: "auth-changed" }, { event: "sync-changed" }]);
  });

  test("unsubscribing removes the handler at once, then tells the shell once", async () => {
    const heard: unknown[] = [];
    const unlisten = await listenTo("sync-changed", ({ payload }) => heard.push(payload));
    shell.emit("sync-changed", 1);
    unlisten();
    // The shell has not yet heard of it and still sends.
    expect(shell.listening("sync-changed")).toBe(1);
    shell.emit("sync-changed", 2);
    unlisten();
    await settle();
    expect(heard).toEqual([1]);
    expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([{ id: 1 }]);
    expect(shell.listening("sync-changed")).toBe(0);
  });

  test("a subscription that is refused fails with the shell's text, and stopping it does nothing", async () => {
    shell.fail(LISTEN_COMMAND, "Command plugin:event|listen not allowed by ACL");
    const subscription = listenTo("sync-changed", () => {});
    stopListening(subscription);
    await expect(subscription).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    await settle();
    expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([]);
  });

  test("a shell that cannot be told to stop sending leaves no failure behind", async () => {
    shell.fail(UNLISTEN_COMMAND, "the shell has gone");
    const unlisten = await listenTo("game-changed", () => {});
    unlisten();
    await settle();
    expect(shell.argsOf(UNLISTEN_COMMAND)).toEqual([{ id: 1 }]);
  });

  test("a handler that throws keeps the event from none of the others, and its error is not lost", async () => {
    vi.useFakeTimers();
    const heard: string[] = [];
    await listenTo("addon-changed", () => {
      throw new Error("broken handler");
    });
    await listenTo("addon-changed", () => heard.push("second"));
    shell.emit("addon-changed");
    expect(heard).toEqual(["second"]);
    expect(() => vi.runAllTimers()).toThrow("broken handler");
  });
});
