// Self-update's screens are not here yet. Until they come, the frame places
// stand-ins of their pieces that read one screen-wide record instead of the
// update view. Nothing in the program sets it, so they draw nothing there;
// the frame's test pages set it to place a notice, a badge and a row.

import { useSyncExternalStore } from "react";

/** The Settings tab badge's marks. */
export type TabMark = "waiting" | "needsYou";

export interface NoticeStandIn {
  /** The Settings tab's badge, or null for none (as while a download runs). */
  badge: TabMark | null;
  /** The notice's words. */
  line: string;
}

let current: NoticeStandIn | null = null;
const listeners = new Set<() => void>();

export function standInNotice(): NoticeStandIn | null {
  return current;
}

/** Shows a notice through every stand-in, or none (test pages only). */
export function setStandInNotice(notice: NoticeStandIn | null): void {
  current = notice;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useStandInNotice(): NoticeStandIn | null {
  return useSyncExternalStore(subscribe, standInNotice);
}
