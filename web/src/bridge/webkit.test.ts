import { beforeEach, expect, test } from "vitest";

import { createBridge, type NativeEvent } from "./bridge";
import { CALL_EVENT, NO_SHELL, REPLY_EVENT, webkitTransport } from "./webkit";

// The shell's relay as the page meets it: it takes each call, hands the
// message text to answer, and replies with what answer gives.
type Reply = [ok: boolean, text: string];

function relay(page: Document, answer: (message: string) => Reply | Promise<Reply>) {
  const messages: string[] = [];
  page.addEventListener(CALL_EVENT, (event) => {
    const detail = (event as CustomEvent).detail as string;
    event.preventDefault();
    const space = detail.indexOf(" ");
    const message = detail.slice(space + 1);
    messages.push(message);
    void Promise.resolve(answer(message)).then(([ok, text]) =>
      page.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: `${detail.slice(0, space)} ${ok ? 1 : 0} ${text}` })),
    );
  });
  return messages;
}

let page: Document;
let host: Window;
beforeEach(() => {
  page = document.implementation.createHTMLDocument("page");
  host = {} as Window;
});

test("a command without arguments is sent as its name with an empty argument object", async () => {
  const messages = relay(page, () => [true, "null"]);
  const bridge = createBridge(webkitTransport(page, host));
  await bridge.callCommand("sync_now");
  await bridge.callCommand("addon_install", { folder: 'C:\\"odd" </script>\u2028' });
  expect(messages.map((text) => JSON.parse(text))).toEqual([
    { cmd: "sync_now", args: {} },
    { cmd: "addon_install", args: { folder: 'C:\\"odd" </script>\u2028' } },
  ]);
});

test.each([
  ["an object", '{"number":2,"state":"signedIn"}', { number: 2, state: "signedIn" }],
  ["a text with quotes, a closing script tag and U+2028", '"say \\"hi\\" </script>\u2028"', 'say "hi" </script>\u2028'],
  ["a list", "[1,2]", [1, 2]],
  ["null", "null", null],
  ["a flag", "true", true],
])("an answer settles the call with its value: %s", async (_, text, value) => {
  relay(page, () => [true, text]);
  await expect(webkitTransport(page, host).send("x", {})).resolves.toEqual(value);
});

test.each([
  ["a plain text", "Command no_such_command not found"],
  ["a text with blanks, quotes and digits", ' it went "wrong" 1 0 '],
  ["an empty text", ""],
])("a failure fails the call with exactly its text: %s", async (_, text) => {
  relay(page, () => [false, text]);
  await expect(webkitTransport(page, host).send("x", {})).rejects.toBe(text);
});

test.each([
  ["no relay in the page", () => {}, {}, NO_SHELL],
  [
    "arguments that are not JSON",
    () => relay(page, () => [true, "null"]),
    { big: 1n },
    /^the arguments of x cannot be sent: /,
  ],
  ["an answer that is not JSON", () => relay(page, () => [true, "{"]), {}, "the shell's answer is not JSON"],
])("a call that cannot be made or read fails: %s", async (_, setUp, args, failure) => {
  setUp();
  const sent = webkitTransport(page, host).send("x", args);
  if (typeof failure === "string") await expect(sent).rejects.toBe(failure);
  else await expect(sent).rejects.toMatch(failure);
});

test("answers in any order each reach their own call, once", async () => {
  const later: (() => void)[] = [];
  relay(
    page,
    (message) =>
      new Promise<Reply>((resolve) => later.push(() => resolve([true, JSON.stringify(JSON.parse(message).args.n)]))),
  );
  const transport = webkitTransport(page, host);
  const calls = Array.from({ length: 200 }, (_, n) => transport.send("echo", { n }));
  for (let i = later.length - 1; i >= 0; i -= 2) later[i]();
  for (let i = later.length - 2; i >= 0; i -= 2) later[i]();
  await expect(Promise.all(calls)).resolves.toEqual(Array.from({ length: 200 }, (_, n) => n));
  // A second reply for a call that has settled, and one for no call, go nowhere.
  page.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: "1 1 99" }));
  page.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: "999 0 nobody" }));
  page.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: { not: "text" } }));
});

test("the shell's events reach the listeners they are for, in order", async () => {
  let listener = 0;
  relay(page, (message) => {
    const { cmd } = JSON.parse(message) as { cmd: string };
    return [true, cmd === "plugin:event|listen" ? String(++listener) : "null"];
  });
  const bridge = createBridge(webkitTransport(page, host));
  const heard: NativeEvent[] = [];
  await bridge.listenTo("sync-changed", (event) => heard.push(event));
  const unlisten = await bridge.listenTo("auth-changed", (event) => heard.push(event));
  host.__tessaryEvents!(
    JSON.stringify([
      [1, "sync-changed", null],
      [2, "auth-changed", { text: '"</script>\u2028' }],
      [7, "sync-changed", 1],
      [1, "sync-changed", 2],
    ]),
  );
  unlisten();
  host.__tessaryEvents!(JSON.stringify([[2, "auth-changed", null]]));
  expect(heard).toEqual([
    { event: "sync-changed", id: 1, payload: null },
    { event: "auth-changed", id: 2, payload: { text: '"</script>\u2028' } },
    { event: "sync-changed", id: 1, payload: 2 },
  ]);
});
