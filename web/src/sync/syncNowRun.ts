// The press of "Sync now" lives here, outside the Status page, which unmounts
// on every change of tab: one press at a time however often the player comes
// back and presses again, and its outcome kept for the page that shows when
// it ends.

import { syncNow, type RoundFailureCause } from "./views";

export interface SyncNowRun {
  /** A press is under way. */
  running: boolean;
  /** Grows each time a press ends. */
  ended: number;
  /** The last press's failure and when it ended (Unix seconds), or null. */
  failure: { cause: RoundFailureCause; at: number } | null;
}

const IDLE: SyncNowRun = { running: false, ended: 0, failure: null };

let run: SyncNowRun = IDLE;
let pending: Promise<void> | null = null;
// Raised by forgetSyncNow, so that a press it forgot ends unheard.
let generation = 0;
const listeners = new Set<() => void>();

function set(next: SyncNowRun) {
  run = next;
  listeners.forEach((listener) => listener());
}

/** For useSyncExternalStore. */
export function followSyncNow(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const syncNowSnapshot = (): SyncNowRun => run;

/** Starts a press unless one is under way; settles when the press under way has ended. */
export function pressSyncNow(): Promise<void> {
  if (pending !== null) return pending;
  const mine = generation;
  set({ ...run, running: true });
  pending = syncNow()
    .then(
      (answer) =>
        answer?.round === "failed" ? { cause: answer.cause, at: Math.floor(Date.now() / 1000) } : null,
      // A call that failed says nothing of the round: the page shows what it reads next.
      () => null,
    )
    .then((failure) => {
      if (mine !== generation) return;
      pending = null;
      set({ running: false, ended: run.ended + 1, failure });
    });
  return pending;
}

/** Tests only: forgets every press. A press still under way ends unheard. */
export function forgetSyncNow() {
  generation++;
  pending = null;
  set(IDLE);
}
