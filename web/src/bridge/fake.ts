// A stand-in for the native side, for the screens' tests (Vitest, and
// Playwright pages that install it with setTransport before mounting). It
// answers the shell's three commands as the program does, and every other
// command as scripted; its events reach the listeners that subscribed.
//
//   const shell = new FakeTransport();
//   shell.answer("auth_state", { number: 1, state: "signedOut" });
//   shell.answerWith("sync_claim", ({ guid }) => { if (guid === "x") throw "refused"; return null; });
//   setTransport(shell);
//   ... shell.emit("sync-changed");
//   expect(shell.calls).toContainEqual({ cmd: "sync_claim", args: { guid: "x", role: "main" } });

import { LISTEN_COMMAND, UNLISTEN_COMMAND, VERSION_COMMAND } from "./bridge";
import type { CommandArgs, EventSink, Transport } from "./transport";

/** Answers a command from its arguments; throwing (or rejecting) makes the call fail with that text. */
export type FakeAnswer = (args: CommandArgs) => unknown;

export class FakeTransport implements Transport {
  /** Every command sent, in order, with the argument object as sent. */
  readonly calls: { cmd: string; args: CommandArgs }[] = [];
  /** The version that "plugin:app|version" answers. */
  version = "1.0.2";

  private readonly answers = new Map<string, FakeAnswer>();
  private readonly listeners = new Map<number, string>();
  private lastListener = 0;
  private sink: EventSink = () => {};

  /** The command answers this value from now on. */
  answer(cmd: string, value: unknown): this {
    return this.answerWith(cmd, () => value);
  }

  /** The command answers what the function gives for its arguments (it may return a promise). */
  answerWith(cmd: string, answer: FakeAnswer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  /** The command fails with this text from now on. */
  fail(cmd: string, text: string): this {
    return this.answerWith(cmd, () => {
      throw text;
    });
  }

  /** The commands sent so far with this name, each its argument object. */
  argsOf(cmd: string): CommandArgs[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /** Sends the event to every listener of it, now. */
  emit(event: string, payload: unknown = null): void {
    for (const [id, listened] of [...this.listeners]) if (listened === event) this.sink(id, event, payload);
  }

  /** How many subscriptions to the event the shell holds. */
  listening(event: string): number {
    return [...this.listeners.values()].filter((listened) => listened === event).length;
  }

  send(cmd: string, args: CommandArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd) ?? this.builtIn(cmd);
    // Answers come later, as the program's do.
    return Promise.resolve()
      .then(() => answer(args))
      .catch((failure: unknown) => {
        throw failure instanceof Error ? failure.message : String(failure);
      });
  }

  receive(sink: EventSink): void {
    this.sink = sink;
  }

  private builtIn(cmd: string): FakeAnswer {
    switch (cmd) {
      case VERSION_COMMAND:
        return () => this.version;
      case LISTEN_COMMAND:
        return ({ event }) => {
          this.listeners.set(++this.lastListener, String(event));
          return this.lastListener;
        };
      case UNLISTEN_COMMAND:
        return ({ id }) => {
          this.listeners.delete(Number(id));
          return null;
        };
      default:
        return () => {
          throw cmd.startsWith("plugin:") ? `Command ${cmd} not allowed by ACL` : `Command ${cmd} not found`;
        };
    }
  }
}
