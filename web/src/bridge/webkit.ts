// The transport of the program: the page and the shell's relay, which runs in
// a script world of its own in the top frame, speak through two events on the
// document whose details are texts.
//   page -> relay  "tessary:call"   "<id> <JSON text of {cmd, args}>"; the
//                  relay cancels the event to say it took the call
//   relay -> page  "tessary:reply"  "<id> 1 <JSON text of the answer>" or
//                                   "<id> 0 <failure text>"
// Events: the shell calls window.__tessaryEvents with the JSON text of a list
// of [listener id, event name, payload].

import type { CommandArgs, EventSink, Transport } from "./transport";

export const CALL_EVENT = "tessary:call";
export const REPLY_EVENT = "tessary:reply";

declare global {
  interface Window {
    __tessaryEvents?: (events: string) => void;
  }
}

export const NO_SHELL = "the shell's bridge is not available";

interface Waiting {
  resolve: (answer: unknown) => void;
  reject: (failure: string) => void;
}

function reasonOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function webkitTransport(page: Document = document, host: Window = window): Transport {
  let lastId = 0;
  const waiting = new Map<number, Waiting>();

  page.addEventListener(REPLY_EVENT, (event) => {
    const detail: unknown = (event as CustomEvent).detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const call = waiting.get(id);
    if (space < 1 || call === undefined) return;
    waiting.delete(id);
    const text = detail.slice(space + 3);
    if (detail.slice(space, space + 3) !== " 1 ") {
      call.reject(text);
      return;
    }
    try {
      call.resolve(JSON.parse(text));
    } catch {
      call.reject("the shell's answer is not JSON");
    }
  });

  return {
    send(cmd: string, args: CommandArgs): Promise<unknown> {
      let message: string;
      try {
        message = JSON.stringify({ cmd, args });
      } catch (error) {
        return Promise.reject(`the arguments of ${cmd} cannot be sent: ${reasonOf(error)}`);
      }
      const id = ++lastId;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        const call = new CustomEvent(CALL_EVENT, { detail: `${id} ${message}`, cancelable: true });
        if (page.dispatchEvent(call)) {
          // Nobody took it: the page runs outside the program.
          waiting.delete(id);
          reject(NO_SHELL);
        }
      });
    },

    receive(sink: EventSink): void {
      host.__tessaryEvents = (events: string) => {
        for (const [id, event, payload] of JSON.parse(events) as [number, string, unknown][]) sink(id, event, payload);
      };
    },
  };
}
