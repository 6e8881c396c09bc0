// Showing a piece of native state and keeping it current.
//
// The order matters: subscribing first and reading once the subscription
// stands means no change can slip in between the read and the subscription
// unheard. Reads are never cancelled and their answers may come back in any
// order, so each read is numbered and an answer older than the one already
// shown is dropped.

import { useEffect, useRef, useState } from "react";

import { listenTo, stopListening } from "./bridge";

/**
 * Stops following native state; after it, nothing is shown and the
 * subscription ends as soon as it has completed. Its `read` reads once more
 * now, numbered with the event's reads: it shows the answer unless a newer one
 * is shown already, reports a failure as the event's reads do, and settles
 * with the answer (or fails with the failure) either way.
 */
export interface Following<T> {
  (): void;
  read(): Promise<T>;
}

/**
 * Follows native state: subscribes to the event, then reads, and reads again
 * on every event. show receives each answer newer than the one shown before;
 * failed receives the failure of a read (what is shown stays). Answers the
 * step that stops following, which can also read on the owner's behalf.
 */
export function followNativeState<T>(
  event: string,
  read: () => Promise<T>,
  show: (value: T) => void,
  failed: (failure: unknown) => void = () => {},
): Following<T> {
  let following = true;
  let asked = 0;
  let shown = 0;
  const readNow = (): Promise<T> => {
    const number = ++asked;
    const answer = read();
    answer.then(
      (value) => {
        if (!following || number < shown) return;
        shown = number;
        show(value);
      },
      (failure: unknown) => {
        if (following) failed(failure);
      },
    );
    return answer;
  };
  const readAlone = () => {
    // The event's reads report their failures through failed alone.
    readNow().catch(() => {});
  };
  const subscription = listenTo(event, () => {
    if (following) readAlone();
  });
  // A refused subscription leaves no live updates; the first read still runs.
  subscription.then(
    () => following && readAlone(),
    () => following && readAlone(),
  );
  const stop = () => {
    following = false;
    stopListening(subscription);
  };
  return Object.assign(stop, { read: readNow });
}

export interface NativeState<T> {
  /** The newest answer shown; undefined until the first one arrives. */
  value: T | undefined;
  /** Whether the last read that ended failed (value keeps what was shown before). */
  failed: boolean;
}

/**
 * The native state that a component shows, kept current through its event
 * (followNativeState). read may change between renders; the latest one is
 * used for the next read.
 */
export function useNativeState<T>(event: string, read: () => Promise<T>): NativeState<T> {
  const [state, setState] = useState<NativeState<T>>({ value: undefined, failed: false });
  const reader = useRef(read);
  useEffect(() => {
    reader.current = read;
  });
  useEffect(
    () =>
      followNativeState(
        event,
        () => reader.current(),
        (value) => setState({ value, failed: false }),
        () => setState((before) => ({ ...before, failed: true })),
      ),
    [event],
  );
  return state;
}
