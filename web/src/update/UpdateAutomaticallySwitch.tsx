import { ToggleSetting } from "../ui";
import { UPDATE_TEXTS } from "./texts";
import { chooseUpdateAutomatically, readUpdateAutomatically } from "./views";

/** The switch "Update Tessary automatically". */
export function UpdateAutomaticallySwitch() {
  return (
    <ToggleSetting
      id="update-automatically"
      label={UPDATE_TEXTS.updateAutomatically}
      read={readUpdateAutomatically}
      keep={chooseUpdateAutomatically}
    />
  );
}
