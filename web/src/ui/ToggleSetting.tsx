import { useEffect, useRef, useState, type ReactNode } from "react";

import { Switch } from "./Switch";

export type ToggleSettingProps = {
  id: string;
  label: ReactNode;
  // Answers the stored flag.
  read: () => Promise<boolean>;
  // Stores the flag; settles when stored, fails when not.
  keep: (on: boolean) => Promise<unknown>;
  // The flag as the caller already knows it; the widget then reads only to
  // recover from a failed write.
  value?: boolean;
};

// A labelled switch bound to a stored setting. Flips show at once; their
// writes are stored one after another in the order made.
export function ToggleSetting({ id, label, read, keep, value }: ToggleSettingProps) {
  const [shown, setShown] = useState<boolean | undefined>(value);
  const [failed, setFailed] = useState(false);
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  const flips = useRef(0);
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

  const flip = (on: boolean) => {
    setShown(on);
    const flip = ++flips.current;
    writes.current = writes.current
      .then(() => keep(on))
      .then(
        () => setFailed(false),
        () => {
          setFailed(true);
          // The stored flag is shown again only while no later flip is
          // waiting: its own write decides what is stored.
          read().then(
            (stored) => {
              if (flips.current === flip) setShown(stored);
            },
            () => {},
          );
        },
      );
  };

  if (shown === undefined) return null;
  return (
    <div data-slot="toggle-setting" className="grid gap-2">
      <div className="flex items-center gap-3">
        <Switch id={id} checked={shown} onCheckedChange={flip} />
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
      </div>
      {failed && (
        <p role="alert" className="text-sm">
          Something went wrong.
        </p>
      )}
    </div>
  );
}
