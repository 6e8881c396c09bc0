// The native side of everything the screen root shows, over a fake transport:
// the sign-in, the chosen folders and the folder search, the installs, and
// what the pages read. For the root's tests and its test page.

import type { AddonFolderView } from "../../src/addon/views";
import type { AuthStatus } from "../../src/auth/views";
import type { FakeTransport } from "../../src/bridge/fake";
import { viewOf as findViewOf, wowFolder } from "../game/fixtures";
import type { FindView } from "../../src/game/views";
import type { InstallsView } from "../../src/sync/views";
import type { UpdateView } from "../../src/update/views";
import { addonFolder } from "../addon/fixtures";
import { FakeSignIn } from "../auth/fixtures";
import { answerStatus, FakeInstalls, installAt, noUploads, viewOf } from "../sync/fixtures";
import { FakeUpdate } from "../update/fixtures";

export const GAMES = "C:\\Program Files (x86)\\World of Warcraft";
export const RETAIL = `${GAMES}\\_retail_`;
export const CLASSIC = `${GAMES}\\_classic_`;

/** The search finds one World of Warcraft folder with two Sempral folders. */
export const FOUND: FindView = findViewOf(wowFolder(GAMES, "_retail_", "_classic_"));

/** Installs with nothing to ask, and with one yours question open. */
export const NOTHING_DUE: InstallsView = viewOf([installAt(RETAIL, "ADALINE", { answer: true })]);
export const ONE_DUE: InstallsView = viewOf([
  installAt(RETAIL, "ADALINE", { answer: true }),
  installAt(CLASSIC, "BELLAMY"),
]);

export interface RootSetUp {
  /** The sign-in as the first read finds it. */
  auth?: AuthStatus;
  /** The chosen folders as stored: null before the first choice. */
  chosen?: string[] | null;
  find?: FindView;
  installs?: InstallsView;
  folders?: AddonFolderView[];
  /** The application's update; none by default. */
  update?: UpdateView;
}

export interface RootNative {
  signIn: FakeSignIn;
  installs: FakeInstalls;
  update: FakeUpdate;
  /** The chosen folders as stored now. */
  chosen(): string[] | null;
}

/**
 * Answers every command the root and its screens call. Storing a choice
 * changes what `game_chosen_folders` answers; signing out tells the screens
 * with "auth-changed".
 */
export function answerRoot(shell: FakeTransport, setUp: RootSetUp = {}): RootNative {
  let chosen = setUp.chosen === undefined ? [RETAIL] : setUp.chosen;
  const installs = answerStatus(shell, {
    installs: setUp.installs ?? NOTHING_DUE,
    uploads: noUploads,
    folders: setUp.folders ?? (chosen ?? [RETAIL]).map((path) => addonFolder(path)),
  });
  const signIn = new FakeSignIn(shell, setUp.auth ?? { status: "signedIn", displayName: "Ada" });
  shell.answerWith("auth_sign_out", () => {
    signIn.change({ status: "signedOut", notice: null });
    return { status: "signedOut", notice: null };
  });
  shell.answerWith("game_chosen_folders", () => (chosen === null ? null : [...chosen]));
  shell.answerWith("game_choose_folders", ({ folders }) => {
    chosen = [...(folders as string[])];
    return null;
  });
  shell.answer("game_find", setUp.find ?? FOUND);
  shell.answer("game_pick_folder", { outcome: "cancelled" });
  shell.answer("settings_this_copy", { fromBuildFolder: false, home: null });
  shell.answer("settings_start_with_windows", true);
  shell.answer("settings_choose_start_with_windows", null);
  shell.answer("addon_asks_before_updating", false);
  shell.answer("addon_choose_ask_before_updating", null);
  shell.answer("addon_choose_channel", null);
  const update = new FakeUpdate(shell, setUp.update);
  return { signIn, installs, update, chosen: () => chosen };
}
