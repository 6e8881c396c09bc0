// Installs views as `sync_installs` answers them, for the sync screens' tests
// and test pages.

import type { InstallsView, InstallView, UploadsView } from "../../src/sync/views";

export { holdCalls, type HeldCall } from "../../src/game/fixtures";

/** The addon's saved file of an account in a Sempral folder, with the folder's own separator. */
export function savedFile(folder: string, account: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return [folder, "WTF", "Account", account, "SavedVariables", "TessaryKeepmark.lua"].join(sep);
}

/**
 * The install of an account in a Sempral folder: live and unanswered unless
 * the fields say otherwise; its install id is "id-" and the account.
 */
export function installAt(folder: string, account: string, fields: Partial<InstallView> = {}): InstallView {
  return {
    installId: `id-${account}`,
    path: savedFile(folder, account),
    flavor: folder.split(/[\\/]/).at(-1)!,
    account,
    characters: [],
    answer: null,
    copies: [],
    live: true,
    chosen: false,
    elsewhere: null,
    ...fields,
  };
}

/**
 * A signed-in view of the installs, in the order given; installs that share
 * an install id list each other as copies, as the native side does. The
 * chosen folders are the installs' own unless given.
 */
export function viewOf(installs: InstallView[], fields: Partial<InstallsView> = {}): InstallsView {
  const withCopies = installs.map((install) => ({
    ...install,
    copies: installs
      .filter((other) => other !== install && other.installId === install.installId)
      .map((other) => other.path),
  }));
  const folders = [...new Set(installs.map((install) => install.path.replace(/[\\/]WTF[\\/]Account[\\/].*$/, "")))];
  return { signedIn: true, installs: withCopies, accountsRead: true, folders, noAddonData: false, ...fields };
}

export const noUploads: UploadsView = { notices: [], lastUploads: {} };
