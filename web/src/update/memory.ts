// What every update notice and the Settings tab's badge share for the
// screens' life: the last view read, and the version whose restart failed.
// Each user follows "update-changed" itself; the answers of all of them are
// numbered together, so an older answer never replaces a newer one.

import { useEffect, useSyncExternalStore } from "react";

import { followNativeState } from "../bridge";
import { readUpdate, restartToUpdate, UPDATE_CHANGED, type UpdateView } from "./views";

export interface UpdateMemory {
  /** The last view read; null until the first answer. */
  view: UpdateView | null;
  /** The version whose restart failed since the screens were loaded. */
  failedRestart: string | null;
}

const EMPTY: UpdateMemory = { view: null, failedRestart: null };

let memory = EMPTY;
let asked = 0;
let landed = 0;
let restarting = false;
const listeners = new Set<() => void>();

function change(next: UpdateMemory): void {
  memory = next;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The memory as it stands. */
export function updateMemory(): UpdateMemory {
  return memory;
}

/** Starts the screens' memory afresh (a new page; tests). */
export function resetUpdateMemory(): void {
  asked = 0;
  landed = 0;
  restarting = false;
  change(EMPTY);
}

const readNumbered = () => {
  const number = ++asked;
  return readUpdate().then((view) => ({ number, view }));
};

function land({ number, view }: { number: number; view: UpdateView }): void {
  if (number < landed) return;
  landed = number;
  change({ ...memory, view });
}

/**
 * Restarts into the ready version; a restart that fails is remembered for
 * its version, which every notice then shows. A press while a restart runs
 * does nothing.
 */
export function restartUpdate(version: string): void {
  if (restarting) return;
  restarting = true;
  restartToUpdate().then(
    () => (restarting = false),
    () => {
      restarting = false;
      change({ ...memory, failedRestart: version });
    },
  );
}

/**
 * The update view with the failed restart, kept current: the user reads the
 * view when mounted and again on every "update-changed". Failed reads leave
 * the last view in place.
 */
export function useUpdateView(): UpdateMemory {
  useEffect(() => followNativeState(UPDATE_CHANGED, readNumbered, land), []);
  return useSyncExternalStore(subscribe, updateMemory);
}
