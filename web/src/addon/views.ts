// What the addon commands answer, as the screens read it, and one wrapper per
// command. The wrappers add nothing to the call: no retry, no caching, no
// change to the answer.

import { callCommand, listenTo, type EventHandler, type Unlisten } from "../bridge";
import type { FlavorBuild } from "../game/views";

/** Who keeps the addon in a folder. */
export type AddonHolder =
  | { kind: "notInstalled" }
  | { kind: "tessary" }
  | { kind: "otherTool"; tool: "CurseForge" | "WowUp" | null; kept: boolean };

/** What last happened to the addon in a folder. */
export type AddonNotice =
  | { kind: "installFailed" }
  | { kind: "updateFailed"; version: string }
  | { kind: "checksumFailed" }
  | { kind: "notPutBack" }
  | { kind: "takeOverFailed"; version: string | null }
  | { kind: "offered"; version: string }
  | { kind: "updated"; version: string; older: boolean; wowRunning: boolean }
  | { kind: "installed"; version: string };

/** One chosen Sempral folder's addon. */
export interface AddonFolderView {
  path: string;
  /** The installed version; null when none can be read, "" when it names none. */
  version: string | null;
  holder: AddonHolder;
  notice: AddonNotice | null;
  /** An install waits for, or is under, the next full round. */
  busy: boolean;
  /** The folder waits for a round after a channel choice. */
  checking: boolean;
  gone: boolean;
  game: FlavorBuild | null;
}

export type Channel = "stable" | "beta";

/** A command that acts on one folder's addon. */
export type AddonCommand = (folder: string) => Promise<null>;

export const readAddonFolders = () => callCommand<AddonFolderView[]>("addon_folders");

export const readAddonChannel = () => callCommand<Channel>("addon_channel");

/** Installs, updates or takes over the addon in the folder. */
export const installAddon: AddonCommand = (folder) => callCommand<null>("addon_install", { folder });

/** Leaves the folder's addon to the other addon manager. */
export const keepTool: AddonCommand = (folder) => callCommand<null>("addon_keep_tool", { folder });

export const chooseAddonChannel = (channel: Channel) => callCommand<null>("addon_choose_channel", { channel });

export const readAsksBeforeUpdating = () => callCommand<boolean>("addon_asks_before_updating");

export const chooseAskBeforeUpdating = (on: boolean) => callCommand<null>("addon_choose_ask_before_updating", { on });

export const ADDON_CHANGED = "addon-changed";

/** Hears every "addon-changed"; its payload means nothing. */
export const listenAddonChanged = (handler: EventHandler): Promise<Unlisten> => listenTo(ADDON_CHANGED, handler);
