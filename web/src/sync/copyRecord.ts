// Which copy chip says "Ready to paste": one record for the whole screen, so
// that a new copy takes the words from the chip that had them at once.

import { useSyncExternalStore } from "react";

/** How long a chip says "Ready to paste" after its copy. */
export const READY_MS = 1800;

export interface ReadyChip {
  /** The chip's own id. */
  id: string;
  /** Raised on every copy, so the same chip copied again starts its fade-in anew. */
  copies: number;
}

let ready: ReadyChip | null = null;
let copies = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<() => void>();

function set(next: ReadyChip | null) {
  clearTimeout(timer);
  timer = undefined;
  ready = next;
  for (const listener of [...listeners]) listener();
}

/** The chip's copy succeeded: it says "Ready to paste" for READY_MS, whichever chip did before. */
export function markCopied(id: string): void {
  set({ id, copies: ++copies });
  timer = setTimeout(() => set(null), READY_MS);
}

/** A chip that leaves the screen while it says "Ready to paste" takes the record with it. */
export function chipGone(id: string): void {
  if (ready?.id === id) set(null);
}

export function readyChip(): ReadyChip | null {
  return ready;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useReadyChip(): ReadyChip | null {
  return useSyncExternalStore(subscribe, readyChip);
}
