// The core's commands, one wrapper each; the wrappers add nothing to the call.

import { callCommand } from "../bridge";

/** Whether Tessary starts with the desktop session, as stored. */
export const readStartWithWindows = () => callCommand<boolean>("settings_start_with_windows");

export const chooseStartWithWindows = (on: boolean) =>
  callCommand<null>("settings_choose_start_with_windows", { on });

/** What the screens show of this copy: whether it runs from its build folder, and the player's home folder. */
export interface ThisCopy {
  fromBuildFolder: boolean;
  home: string | null;
}

export const readThisCopy = () => callCommand<ThisCopy>("settings_this_copy");

/** Whether a tray host runs, so that the tray icon and its Quit show. */
export const readTrayHostRuns = () => callCommand<boolean>("shell_tray_host_runs");

export const TRAY_HOST_CHANGED = "tray-host-changed";

/** Quits as the tray's Quit does; settles only when that failed. */
export const quitTessary = () => callCommand<null>("shell_quit");
