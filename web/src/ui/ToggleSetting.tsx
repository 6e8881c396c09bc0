import type { ReactNode } from "react";

import { notSaved } from "../texts";
import { useStoredSetting } from "./storedSetting";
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
  const { shown, failed, failure, choose } = useStoredSetting(read, keep, value);

  if (shown === undefined) return null;
  return (
    <div data-slot="toggle-setting" className="grid gap-2">
      <div className="flex items-center gap-3">
        <Switch id={id} checked={shown} onCheckedChange={choose} />
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
      </div>
      {failed && (
        <p role="alert" className="text-sm">
          {notSaved(failure)}
        </p>
      )}
    </div>
  );
}
