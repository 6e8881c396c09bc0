import { updateMemory, useUpdateView } from "./memory";
import { updateBadge, type TabMark } from "./model";

/** The Settings tab badge's mark for the update, kept current; null for none. */
export function useUpdateBadge(): TabMark | null {
  const { view, failedRestart } = useUpdateView();
  return updateBadge(view, failedRestart);
}

/** Whether the Settings tab shows a badge now, from the last view read. */
export function updateBadgeShowing(): boolean {
  const { view, failedRestart } = updateMemory();
  return updateBadge(view, failedRestart) !== null;
}
