import { standInNotice, useStandInNotice, type TabMark } from "./standIn";

/** The Settings tab badge's mark for the current update notice; null for none. */
export function useUpdateBadge(): TabMark | null {
  return useStandInNotice()?.badge ?? null;
}

/** Whether the Settings tab shows a badge now. */
export function updateBadgeShowing(): boolean {
  return (standInNotice()?.badge ?? null) !== null;
}
