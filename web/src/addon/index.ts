// The addon manager's screens: the folder views with their wrappers, the
// rules that read a view, the folder list with its rows, the channel chips,
// the ask-before-updating switch and first-run step 3.

export { AddonActionButton, type AddonActionButtonProps } from "./AddonActionButton";
export { AddonChannelChips } from "./AddonChannelChips";
export { AddonFolderList, type AddonFolderListProps } from "./AddonFolderList";
export { AddonRow, type AddonRowProps } from "./AddonRow";
export { ADDON_STEP_ID, AddonStep, type AddonStepProps } from "./AddonStep";
export { AskBeforeUpdatingSwitch } from "./AskBeforeUpdatingSwitch";
export { LineKeeper } from "./lineKeeper";
export {
  addonAction,
  addonMark,
  addonNoticeText,
  addonRowModel,
  addonStatusText,
  busyAction,
  FAILURE_KINDS,
  folderName,
  goldFolder,
  hasAddonWork,
  rowAction,
  stepHold,
  takeOverOffered,
  type AddonAction,
  type AddonMark,
  type AddonRowModel,
  type BusyAction,
  type RowAction,
} from "./rules";
export {
  ACTION_LABELS,
  ADDON_HEADING,
  ADDON_TEXTS,
  BUSY_LABELS,
  CHANNEL_LABEL,
  CHANNEL_NAMES,
  ignoreDataFolderHint,
} from "./texts";
export {
  ADDON_CHANGED,
  chooseAddonChannel,
  chooseAskBeforeUpdating,
  installAddon,
  keepTool,
  listenAddonChanged,
  readAddonChannel,
  readAddonFolders,
  readAsksBeforeUpdating,
  type AddonCommand,
  type AddonFolderView,
  type AddonHolder,
  type AddonNotice,
  type Channel,
} from "./views";
