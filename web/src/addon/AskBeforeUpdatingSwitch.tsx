import { ToggleSetting } from "../ui";
import { ADDON_TEXTS } from "./texts";
import { chooseAskBeforeUpdating, readAsksBeforeUpdating } from "./views";

/** The switch "Ask before updating the addon". */
export function AskBeforeUpdatingSwitch() {
  return (
    <ToggleSetting
      id="ask-before-updating"
      label={ADDON_TEXTS.askBeforeUpdating}
      read={readAsksBeforeUpdating}
      keep={chooseAskBeforeUpdating}
    />
  );
}
