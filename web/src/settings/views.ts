// The core's setting commands, one wrapper each; the wrappers add nothing to the call.

import { callCommand } from "../bridge";

/** Whether Tessary starts with the desktop session, as stored. */
export const readStartWithWindows = () => callCommand<boolean>("settings_start_with_windows");

export const chooseStartWithWindows = (on: boolean) =>
  callCommand<null>("settings_choose_start_with_windows", { on });
