import { Switch } from "../ui";
import { SETTINGS_TEXTS } from "./texts";

/**
 * The switches of a copy that runs from its build folder: shown off and
 * unavailable, with the one sentence that says why neither applies.
 */
export function BuildFolderRows({ labels }: { labels: readonly string[] }) {
  return (
    <div data-slot="build-folder-rows" className="grid gap-2">
      {labels.map((label, i) => (
        <div key={label} className="flex items-center gap-3">
          <Switch id={`build-folder-${i}`} checked={false} disabled aria-describedby="build-folder-why" />
          <label htmlFor={`build-folder-${i}`} className="text-sm font-medium">
            {label}
          </label>
        </div>
      ))}
      <p id="build-folder-why" className="text-sm text-muted-foreground">
        {SETTINGS_TEXTS.fromBuildFolder}
      </p>
    </div>
  );
}
