// The screens' three ways to the native side: callCommand, listenTo and
// readAppVersion, over whichever transport is in use (the WebKit one unless a
// test set another).

import type { CommandArgs, Transport } from "./transport";
import { webkitTransport } from "./webkit";

/** One native event as a listener hears it. */
export interface NativeEvent<T = unknown> {
  event: string;
  /** The subscription's id. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;

/**
 * Ends a subscription: its handler is removed at once, then the shell is told
 * to stop sending. Running it again does nothing; it never fails.
 */
export type Unlisten = () => void;

export interface Bridge {
  callCommand<T = unknown>(name: string, args?: CommandArgs): Promise<T>;
  listenTo<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  readAppVersion(): Promise<string>;
}

export const VERSION_COMMAND = "plugin:app|version";
export const LISTEN_COMMAND = "plugin:event|listen";
export const UNLISTEN_COMMAND = "plugin:event|unlisten";

// A handler that throws must not keep the event from the other handlers, nor
// hide its error.
function runHandler(handler: EventHandler<never>, event: NativeEvent<unknown>) {
  try {
    handler(event as NativeEvent<never>);
  } catch (error) {
    setTimeout(() => {
      throw error;
    });
  }
}

export function createBridge(transport: Transport): Bridge {
  const listeners = new Map<number, { event: string; handler: EventHandler<never> }>();
  transport.receive((id, event, payload) => {
    const listener = listeners.get(id);
    if (listener !== undefined && listener.event === event) runHandler(listener.handler, { event, id, payload });
  });

  function callCommand<T>(name: string, args?: CommandArgs): Promise<T> {
    // A command without arguments still gets an argument object.
    return transport.send(name, args ?? {}) as Promise<T>;
  }

  async function listenTo<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const id = await callCommand<number>(LISTEN_COMMAND, { event });
    listeners.set(id, { event, handler: handler as EventHandler<never> });
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      listeners.delete(id);
      // The handler is gone already; if the shell cannot be told, it sends
      // to nobody.
      callCommand(UNLISTEN_COMMAND, { id }).catch(() => {});
    };
  }

  function readAppVersion(): Promise<string> {
    return callCommand<string>(VERSION_COMMAND, {});
  }

  return { callCommand, listenTo, readAppVersion };
}

let current: Bridge | undefined;

function bridge(): Bridge {
  current ??= createBridge(webkitTransport());
  return current;
}

/**
 * Puts another transport in place for the calls that follow (tests: the fake
 * one, before anything is mounted).
 */
export function setTransport(transport: Transport): void {
  current = createBridge(transport);
}

/**
 * Calls a command of the native side by name with its argument object ({} when
 * none is given). Settles with the command's answer, or fails with its failure
 * text (a string).
 */
export function callCommand<T = unknown>(name: string, args?: CommandArgs): Promise<T> {
  return bridge().callCommand<T>(name, args);
}

/**
 * Subscribes the handler to a native event. Settles with the step that ends
 * the subscription; fails with the shell's text when it refuses.
 */
export function listenTo<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listenTo<T>(event, handler);
}

/** The application's version, as the shell tells it. */
export function readAppVersion(): Promise<string> {
  return bridge().readAppVersion();
}

/**
 * Ends a subscription once it has completed; a subscription the shell refused
 * has nothing to end, and its failure goes no further.
 */
export function stopListening(subscription: Promise<Unlisten>): void {
  subscription.then(
    (unlisten) => unlisten(),
    () => {},
  );
}
