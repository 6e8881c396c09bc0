// Addon folder views as `addon_folders` answers them, for the screens' tests
// and test pages.

import type { AddonFolderView } from "../../src/addon/views";
import type { FakeTransport } from "../../src/bridge/fake";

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

/**
 * The native side of the addon commands over a fake transport: the folders'
 * views as `views` holds them, an install marks the folder busy and a keep
 * leaves it to its tool, each followed by "addon-changed" as the program's
 * are; the channel and the ask-before-updating flag are stored as chosen.
 */
export class FakeAddon {
  channel: "stable" | "beta" = "stable";
  asks = false;

  constructor(
    private readonly shell: FakeTransport,
    public views: AddonFolderView[] = [],
  ) {
    shell.answerWith("addon_folders", () => structuredClone(this.views));
    shell.answerWith("addon_install", ({ folder }) => {
      this.views = this.views.map((view) => (view.path === folder ? { ...view, notice: null, busy: true } : view));
      queueMicrotask(() => shell.emit("addon-changed"));
      return null;
    });
    shell.answerWith("addon_keep_tool", ({ folder }) => {
      this.views = this.views.map((view) =>
        view.path === folder && view.holder.kind === "otherTool"
          ? { ...view, notice: null, busy: false, holder: { ...view.holder, kept: true } }
          : view,
      );
      queueMicrotask(() => shell.emit("addon-changed"));
      return null;
    });
    shell.answerWith("addon_channel", () => this.channel);
    shell.answerWith("addon_choose_channel", ({ channel }) => {
      this.channel = channel as "stable" | "beta";
      return null;
    });
    shell.answerWith("addon_asks_before_updating", () => this.asks);
    shell.answerWith("addon_choose_ask_before_updating", ({ on }) => {
      this.asks = on as boolean;
      return null;
    });
  }

  /** The folder's view changes as the addon thread's round changes it, and the screens are told. */
  change(path: string, fields: Partial<AddonFolderView>): void {
    this.views = this.views.map((view) => (view.path === path ? { ...view, ...fields } : view));
    this.shell.emit("addon-changed");
  }
}
