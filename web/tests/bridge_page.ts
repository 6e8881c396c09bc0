// The script of a page for the windowed tests of the bridge, never part of the
// program: it puts the page side of the bridge where the tests' scripts reach
// it, over the real transport and the shell's real relay.

import { callCommand, listenTo, readAppVersion, type Unlisten } from "../src/bridge/bridge";
import { CALL_EVENT, REPLY_EVENT } from "../src/bridge/webkit";

// What a call came to, as one text: "ok " + the answer's JSON, or
// "failed " + the failure text.
async function outcome(pending: Promise<unknown>): Promise<string> {
  try {
    return "ok " + JSON.stringify(await pending);
  } catch (failure) {
    return "failed " + String(failure);
  }
}

const heard = new Map<string, unknown[]>();
const subscriptions = new Map<string, Unlisten>();
let lastRaw = 1_000_000;

const bridge = {
  command: callCommand,
  call: (name: string, args?: Record<string, unknown>) => outcome(callCommand(name, args)),
  version: () => outcome(readAppVersion()),

  async listen(event: string): Promise<string> {
    heard.set(event, []);
    return outcome(
      listenTo(event, ({ payload }) => heard.get(event)!.push(payload)).then((unlisten) => {
        subscriptions.set(event, unlisten);
        return true;
      }),
    );
  },
  unlisten(event: string) {
    subscriptions.get(event)?.();
  },
  heard: (event: string) => heard.get(event) ?? [],

  // A message text sent as it is, past the page side of the bridge.
  raw(text: string): Promise<string> {
    const id = String(++lastRaw);
    return new Promise((resolve) => {
      const take = (event: Event) => {
        const detail = (event as CustomEvent).detail as string;
        if (!detail.startsWith(id + " ")) return;
        document.removeEventListener(REPLY_EVENT, take);
        const rest = detail.slice(id.length + 1);
        resolve((rest.startsWith("1 ") ? "ok " : "failed ") + rest.slice(2));
      };
      document.addEventListener(REPLY_EVENT, take);
      if (document.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: `${id} ${text}`, cancelable: true })))
        resolve("not taken");
    });
  },
};

declare global {
  interface Window {
    bridge: typeof bridge;
  }
}
window.bridge = bridge;
