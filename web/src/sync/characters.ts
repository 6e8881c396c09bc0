// The characters found in game for claiming, as `sync_characters` answers
// them, their claims, and the screen-wide store of the claim rows.

import { useSyncExternalStore } from "react";

import { callCommand } from "../bridge";
import { CHOOSE_A_ROLE, claimRefused, claimUnclaimable, FAILED } from "./texts";

/** A character's claim standing. */
export type Standing = "linked" | "held" | "waiting" | "declined" | "taken";

export interface CharacterView {
  guid: string;
  name: string;
  /** The class's name; null when the saved class is not one the screens know. */
  className: string | null;
  standing: Standing;
}

/** The role a character is claimed for, in the order the screens offer them. */
export const ROLES = ["tank", "healer", "melee", "ranged"] as const;
export type Role = (typeof ROLES)[number];

type CharactersListener = (characters: CharacterView[]) => void;

const charactersListeners = new Set<CharactersListener>();

/** Hears every list the loader reads, before its caller does; answers a remover. */
export function onCharacters(listener: CharactersListener): () => void {
  charactersListeners.add(listener);
  return () => charactersListeners.delete(listener);
}

/** Reads the characters (`sync_characters`) and hands the list to every listener before answering it. */
export async function readCharacters(): Promise<CharacterView[]> {
  const characters = await callCommand<CharacterView[]>("sync_characters");
  for (const listener of [...charactersListeners]) listener(characters);
  return characters;
}

/** Claims the character for the role; fails with "refused", "unclaimable" or "failed". */
export const claimCharacter = (guid: string, role: Role) => callCommand<null>("sync_claim", { guid, role });

/** Opens the player's profile on the web in the browser. */
export const openProfile = () => callCommand<null>("sync_open_profile");

/** What the screens keep of one character's claim. */
export interface ClaimRow {
  /** The role chosen; unset until the player picks one. */
  role?: Role;
  claiming: boolean;
  /** The line under the card; empty for none. */
  line: string;
  /** The service refused the claim: only its line shows until a fresh list no longer holds it. */
  closed: boolean;
}

const NO_ROW: ClaimRow = { claiming: false, line: "", closed: false };

/**
 * How a press of "Claim" ended: ignored ("busy": a claim is under way, the
 * row is closed, or the player signed out meanwhile), a line to read, the row
 * closed by the service's refusal, or the claim taken.
 */
export type ClaimOutcome = "busy" | "line" | "closed" | "claimed";

/**
 * The claim rows of the whole screen, kept across renders and pages, so a
 * claim under way survives the Status page being left and come back to.
 */
export class ClaimStore {
  private rows = new Map<string, ClaimRow>();
  private readonly listeners = new Set<() => void>();
  /** Raised on every change; the version components read. */
  changes = 0;
  /** Raised by every `clear`: a claim that sees it change drops its answer. */
  cleared = 0;

  row(guid: string): ClaimRow {
    return this.rows.get(guid) ?? NO_ROW;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The player picked a role: any line under the card goes. */
  choose(guid: string, role: Role): void {
    this.update(guid, { role, line: "" });
  }

  /** Sends the claim of the character for the role chosen, then reads the list again before it settles. */
  async claim(character: CharacterView, reload: () => Promise<unknown>): Promise<ClaimOutcome> {
    const { guid } = character;
    const row = this.row(guid);
    if (row.claiming || row.closed) return "busy";
    if (row.role === undefined) {
      this.update(guid, { line: CHOOSE_A_ROLE });
      return "line";
    }
    const cleared = this.cleared;
    this.update(guid, { claiming: true });
    try {
      await claimCharacter(guid, row.role);
    } catch (failure) {
      if (this.cleared !== cleared) return "busy";
      const closed = failure === "refused" || failure === "unclaimable";
      const line =
        failure === "refused"
          ? claimRefused(character.name)
          : failure === "unclaimable"
            ? claimUnclaimable(character.name)
            : FAILED;
      this.update(guid, { claiming: false, line, closed });
      return closed ? "closed" : "line";
    }
    if (this.cleared !== cleared) return "busy";
    // The claim is taken whatever the read does; a failed one leaves the
    // list as the page had it until its next read.
    await reload().catch(() => {});
    if (this.cleared !== cleared) return "busy";
    this.update(guid, { claiming: false, line: "" });
    return "claimed";
  }

  /**
   * A fresh list arrived: rows of characters it no longer holds as "held"
   * go, unless their claim is under way.
   */
  forget(characters: readonly CharacterView[]): void {
    const held = new Set(characters.filter((c) => c.standing === "held").map((c) => c.guid));
    const kept = new Map([...this.rows].filter(([guid, row]) => row.claiming || held.has(guid)));
    if (kept.size === this.rows.size) return;
    this.rows = kept;
    this.changed();
  }

  /** Forgets every row: nobody is signed in any more. */
  clear(): void {
    this.cleared++;
    this.rows = new Map();
    this.changed();
  }

  private update(guid: string, fields: Partial<ClaimRow>): void {
    this.rows.set(guid, { ...this.row(guid), ...fields });
    this.changed();
  }

  private changed(): void {
    this.changes++;
    for (const listener of [...this.listeners]) listener();
  }
}

export const claimStore = new ClaimStore();
onCharacters((characters) => claimStore.forget(characters));

/** Renders again whenever a claim row changes; answers the store's version. */
export function useClaimRows(store: ClaimStore = claimStore): number {
  return useSyncExternalStore(store.subscribe, () => store.changes);
}
