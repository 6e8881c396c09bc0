// How the page's commands reach the native side and the native side's events
// come back. The program uses the WebKit transport (webkit.ts); tests use the
// fake one (fake.ts).

/** The argument object of a command: lower-camel-case keys, JSON values. */
export type CommandArgs = Record<string, unknown>;

/** Hands one native event to the bridge: the listener it is for, its name and its payload. */
export type EventSink = (id: number, event: string, payload: unknown) => void;

export interface Transport {
  /**
   * Sends one command with its argument object. Settles with the command's
   * answer; fails with its failure text (a string).
   */
  send(cmd: string, args: CommandArgs): Promise<unknown>;
  /** Where the native side's events go from now on. */
  receive(sink: EventSink): void;
}
