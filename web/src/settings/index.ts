// The core's settings on the Settings page: the switch for starting with the
// desktop session, what this copy is, and the core's Quit, for a desktop
// without a tray.

export { BuildFolderRows } from "./BuildFolderRows";
export { StartWithWindowsSwitch } from "./StartWithWindowsSwitch";
export { forgetThisCopy, loadThisCopy, useThisCopy } from "./thisCopy";
export { SETTINGS_TEXTS } from "./texts";
export {
  chooseStartWithWindows,
  quitTessary,
  readStartWithWindows,
  readThisCopy,
  readTrayHostRuns,
  TRAY_HOST_CHANGED,
  type ThisCopy,
} from "./views";
