// The rules by which the folder screens turn views and chosen lists into what
// they show and store. Lists of paths are never changed in place.

import { samePath } from "./paths";
import type { FindView, SempralFolder, WowFolder } from "./views";

export type FindOutcome = "noWow" | "noSempral" | "found";

export function findOutcome(view: FindView): FindOutcome {
  if (view.wowFolders.length === 0) return "noWow";
  return view.wowFolders.some((wow) => wow.sempralFolders.length > 0) ? "found" : "noSempral";
}

/** The World of Warcraft folders shown as groups: those with Sempral folders, in view order. */
export function folderGroups(view: FindView): WowFolder[] {
  return view.wowFolders.filter((wow) => wow.sempralFolders.length > 0);
}

const inView = (view: FindView, path: string) =>
  view.wowFolders.some((wow) => wow.sempralFolders.some((folder) => samePath(folder.path, path)));

/** The chosen paths that no Sempral folder of the view has, in chosen order. */
export function goneFolders(view: FindView, chosen: readonly string[]): string[] {
  return chosen.filter((path) => !inView(view, path));
}

/** The list without the path; when on, with the path at its end. */
export function withPath(list: readonly string[], path: string, on: boolean): string[] {
  const rest = list.filter((entry) => !samePath(entry, path));
  return on ? [...rest, path] : rest;
}

const wowIn = (view: FindView, wow: string) => view.wowFolders.find((folder) => samePath(folder.path, wow));

/** The list with every Sempral folder of the view's World of Warcraft folder `wow` on. */
export function tickAllOf(list: readonly string[], view: FindView, wow: string): string[] {
  const folders = wowIn(view, wow)?.sempralFolders ?? [];
  return folders.reduce<string[]>((ticked, folder) => withPath(ticked, folder.path, true), [...list]);
}

/**
 * The list with the gone paths replaced by every Sempral folder of the picked
 * World of Warcraft folder; null when the view has no such folder or it holds
 * no Sempral folder.
 */
export function replaceGoneFolders(
  list: readonly string[],
  gone: string | readonly string[],
  view: FindView,
  wow: string,
): string[] | null {
  if ((wowIn(view, wow)?.sempralFolders.length ?? 0) === 0) return null;
  const goneList = typeof gone === "string" ? [gone] : gone;
  const kept = list.filter((path) => !goneList.some((entry) => samePath(entry, path)));
  return tickAllOf(kept, view, wow);
}

export interface FolderChange {
  list: string[];
  /** The picked folder took the place of gone folders. */
  replacement: boolean;
}

/**
 * What a pick of the World of Warcraft folder `wow` does to the chosen list:
 * it replaces gone folders when there are any and it can; else a new folder's
 * Sempral folders are all ticked; else nothing is to be stored (null).
 */
export function pickedFolderChange(
  list: readonly string[],
  view: FindView,
  wow: string,
  isNew: boolean,
): FolderChange | null {
  const gone = goneFolders(view, list);
  if (gone.length > 0) {
    const replaced = replaceGoneFolders(list, gone, view, wow);
    if (replaced !== null) return { list: replaced, replacement: true };
  }
  return isNew ? { list: tickAllOf(list, view, wow), replacement: false } : null;
}

/**
 * The rows of the missing group: the rows held so far that the view still
 * does not find, then every chosen path the view does not find that is not
 * among them yet. A row unticked since stays until the held rows change.
 */
export function missingFolderRows(held: readonly string[], view: FindView, chosen: readonly string[]): string[] {
  const rows = held.filter((path) => !inView(view, path));
  for (const path of goneFolders(view, chosen)) if (!rows.some((row) => samePath(row, path))) rows.push(path);
  return rows;
}

/** A player's answer to an offered folder. */
export interface OfferAnswer {
  offer: SempralFolder;
  sync: boolean;
}

/**
 * The offer cards to show: the offers, then each folder answered "Sync it"
 * that is not chosen yet and no longer offered, less every folder chosen or
 * answered "Ignore". A card answered "Sync it" stays until its folder is
 * chosen; one answered "Ignore" goes at once.
 */
export function mergeOffers(
  offers: readonly SempralFolder[],
  chosen: readonly string[],
  answers: readonly OfferAnswer[],
): SempralFolder[] {
  const cards = [...offers];
  for (const { offer, sync } of answers) {
    // A folder answered twice still gets one card.
    if (sync && !cards.some((card) => samePath(card.path, offer.path))) cards.push(offer);
  }
  const isChosen = (path: string) => chosen.some((entry) => samePath(entry, path));
  const ignored = (path: string) => answers.some((answer) => !answer.sync && samePath(answer.offer.path, path));
  return cards.filter((card) => !isChosen(card.path) && !ignored(card.path));
}
