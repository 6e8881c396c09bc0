// The core's setting commands, one wrapper each; the wrappers add nothing to the call.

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
