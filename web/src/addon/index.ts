// The addon manager's screens: the folder views with their wrappers, the
// rules that read a view, the addon row, and the stand-ins the frame places
// (step 3 and the Settings page's pieces) until the addon screens come.

export { AddonChannelChips } from "./AddonChannelChips";
export { AddonFolderList, type AddonFolderListProps } from "./AddonFolderList";
export { AddonRow, type AddonRowProps } from "./AddonRow";
export { ADDON_STEP_ID, AddonStep, type AddonStepProps } from "./AddonStep";
export { AskBeforeUpdatingSwitch } from "./AskBeforeUpdatingSwitch";
export {
  addonAction,
  addonMark,
  busyAction,
  rowAction,
  takeOverOffered,
  type AddonAction,
  type AddonMark,
  type BusyAction,
  type RowAction,
} from "./rules";
export {
  ACTION_LABELS,
  ADDON_HEADING,
  BUSY_LABELS,
  CHANNEL_LABEL,
  CHANNEL_NAMES,
  IGNORE_DATA_FOLDER_HINT,
} from "./texts";
export {
  ADDON_CHANGED,
  installAddon,
  listenAddonChanged,
  readAddonChannel,
  readAddonFolders,
  type AddonCommand,
  type AddonFolderView,
  type AddonHolder,
  type AddonNotice,
  type Channel,
} from "./views";
