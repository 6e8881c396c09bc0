// The core's settings on the Settings page: the switch for starting with the
// desktop session.

export { StartWithWindowsSwitch } from "./StartWithWindowsSwitch";
export { SETTINGS_TEXTS } from "./texts";
export { chooseStartWithWindows, readStartWithWindows } from "./views";
