// The addon manager's screens: the folder views with their wrappers, the
// rules that read a view, and the addon row.

export { AddonRow, type AddonRowProps } from "./AddonRow";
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
export { ACTION_LABELS, ADDON_HEADING, BUSY_LABELS, CHANNEL_LABEL, CHANNEL_NAMES } from "./texts";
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
