import { ToggleSetting } from "../ui";
import { SETTINGS_TEXTS } from "./texts";
import { chooseStartWithWindows, readStartWithWindows } from "./views";

/** The Settings page's switch for starting Tessary with the desktop session. */
export function StartWithWindowsSwitch() {
  return (
    <ToggleSetting
      id="start-with-windows"
      label={SETTINGS_TEXTS.startWithWindows}
      read={readStartWithWindows}
      keep={chooseStartWithWindows}
    />
  );
}
