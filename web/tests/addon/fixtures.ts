// Addon folder views as `addon_folders` answers them, for the screens' tests
// and test pages.

import type { AddonFolderView } from "../../src/addon/views";

const BUILDS: Record<string, { product: string; version: string }> = {
  _retail_: { product: "wow", version: "11.1.5.60392" },
  _classic_: { product: "wow_classic", version: "4.4.2.60192" },
  _classic_era_: { product: "wow_classic_era", version: "1.15.7.60277" },
  _ptr_: { product: "wowt", version: "11.1.7.60520" },
};

/**
 * A folder whose addon this application keeps at 1.4.0, unless the fields say
 * otherwise; a gone folder has no version, no game and no addon of its own.
 */
export function addonFolder(path: string, fields: Partial<AddonFolderView> = {}): AddonFolderView {
  const gone = fields.gone ?? false;
  const name = path.split(/[\\/]/).filter((part) => part !== "").at(-1) ?? path;
  return {
    path,
    version: gone ? null : "1.4.0",
    holder: gone ? { kind: "notInstalled" } : { kind: "tessary" },
    notice: null,
    busy: false,
    checking: false,
    gone,
    game: gone ? null : (BUILDS[name] ?? BUILDS._retail_!),
    ...fields,
  };
}
