// The core's settings on the Settings page: the switch for starting with the
// desktop session.

export { BuildFolderRows } from "./BuildFolderRows";
export { StartWithWindowsSwitch } from "./StartWithWindowsSwitch";
export { forgetThisCopy, loadThisCopy, useThisCopy } from "./thisCopy";
export { SETTINGS_TEXTS } from "./texts";
export { chooseStartWithWindows, readStartWithWindows, readThisCopy, type ThisCopy } from "./views";
