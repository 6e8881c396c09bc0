import { useEffect, useRef, useState } from "react";

export interface StoredSetting<T> {
  /** The value shown; undefined until it is known. */
  shown: T | undefined;
  /** The last write failed. */
  failed: boolean;
  /** Why the last write failed, as the native side said it; null while none failed or it gave no text. */
  failure: string | null;
  /** Shows the value at once and stores it after the writes made before. */
  choose: (value: T) => void;
}

/**
 * A setting the player changes on the screens: read once when first used
 * (unless the caller already knows the value), changed optimistically, and
 * stored one write after another in the order chosen. A failed write says so
 * and shows the stored value again, unless a later choice is already waiting
 * to be stored: that choice decides what is stored, and stays shown.
 */
export function useStoredSetting<T>(
  read: () => Promise<T>,
  keep: (value: T) => Promise<unknown>,
  value?: T,
): StoredSetting<T> {
  const [shown, setShown] = useState<T | undefined>(value);
  const [failed, setFailed] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  const choices = useRef(0);
  const given = value !== undefined;

  useEffect(() => {
    if (value !== undefined) setShown(value);
  }, [value]);

  useEffect(() => {
    if (given) return;
    let current = true;
    read().then(
      (stored) => {
        if (current) setShown(stored);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [read, given]);

  const choose = (next: T) => {
    setShown(next);
    const choice = ++choices.current;
    writes.current = writes.current
      .then(() => keep(next))
      .then(
        () => {
          setFailed(false);
          setFailure(null);
        },
        (error: unknown) => {
          setFailed(true);
          // Commands fail with the native side's plain text.
          setFailure(typeof error === "string" ? error : null);
          read().then(
            (stored) => {
              if (choices.current === choice) setShown(stored);
            },
            () => {},
          );
        },
      );
  };

  return { shown, failed, failure, choose };
}
