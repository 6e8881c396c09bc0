// The characters found in game for claiming, as `sync_characters` answers
// them, and the screen-wide store of their claim rows.

import { useSyncExternalStore } from "react";

import { callCommand } from "../bridge";

/** A character's claim standing. */
export type Standing = "linked" | "held" | "waiting" | "declined" | "taken";

export interface CharacterView {
  guid: string;
  name: string;
  /** The class's name; null when the saved class is not one the screens know. */
  className: string | null;
  standing: Standing;
}

export const readCharacters = () => callCommand<CharacterView[]>("sync_characters");

/** What the screens keep of one character's claim. */
export interface ClaimRow {
  claiming: boolean;
  /** The line under the card; empty for none. */
  line: string;
  /** The service refused the claim: only its line shows until a fresh list no longer holds it. */
  closed: boolean;
}

const NO_ROW: ClaimRow = { claiming: false, line: "", closed: false };

/**
 * The claim rows of the whole screen, kept across pages; the Status page
 * follows it for the claims that ended closed. A stand-in of the characters
 * screen's store: it holds rows and tells its followers of changes, and the
 * characters screen adds the claims that make them.
 */
export class ClaimStore {
  private rows = new Map<string, ClaimRow>();
  private listeners = new Set<() => void>();
  /** Raised on every change; the version components read. */
  changes = 0;

  row(guid: string): ClaimRow {
    return this.rows.get(guid) ?? NO_ROW;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Forgets every row: nobody is signed in any more. */
  clear(): void {
    this.rows = new Map();
    this.changed();
  }

  protected changed(): void {
    this.changes++;
    for (const listener of [...this.listeners]) listener();
  }
}

export const claimStore = new ClaimStore();

/** Renders again whenever a claim row changes; answers the store's version. */
export function useClaimRows(store: ClaimStore = claimStore): number {
  return useSyncExternalStore(store.subscribe, () => store.changes);
}
