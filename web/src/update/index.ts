// Self-update's screens as the frame places them: the notice, the Settings
// tab's badge and the switch. Stand-ins for now (see standIn.ts).

export { updateBadgeShowing, useUpdateBadge } from "./badge";
export { setStandInNotice, type NoticeStandIn, type TabMark } from "./standIn";
export { UpdateAutomaticallySwitch } from "./UpdateAutomaticallySwitch";
export { UpdateNotice, type NoticePlacement } from "./UpdateNotice";
