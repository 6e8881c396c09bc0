// Self-update's screens: the notice in its three places, the Settings tab's
// badge, the switch, the view they share and the commands behind them.

export { updateBadgeShowing, useUpdateBadge } from "./badge";
export { resetUpdateMemory, updateMemory, useUpdateView, type UpdateMemory } from "./memory";
export {
  ROW_MARKS,
  updateBadge,
  updateNotice,
  type NoticeButton,
  type NoticeState,
  type TabMark,
  type UpdateNoticeModel,
} from "./model";
export { UPDATE_TEXTS } from "./texts";
export { UpdateAutomaticallySwitch } from "./UpdateAutomaticallySwitch";
export { UpdateNotice, type NoticePlacement } from "./UpdateNotice";
export {
  chooseUpdateAutomatically,
  downloadUpdate,
  listenUpdateChanged,
  readUpdate,
  readUpdateAutomatically,
  restartToUpdate,
  UPDATE_CHANGED,
  type UpdateStage,
  type UpdateView,
} from "./views";
