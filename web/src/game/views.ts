// What the game commands answer, as the screens read it, and one wrapper per
// command. The wrappers add nothing to the call: no retry, no caching, no
// change to the answer.

import { callCommand, listenTo, type EventHandler, type Unlisten } from "../bridge";

/** A game build: the product code and the version text. */
export interface FlavorBuild {
  product: string;
  version: string;
}

/** One Sempral folder inside a World of Warcraft folder. */
export interface SempralFolder extends FlavorBuild {
  name: string;
  path: string;
  /** The game program found in the folder; null when none was found. */
  executable: string | null;
}

export interface WowFolder {
  path: string;
  sempralFolders: SempralFolder[];
}

/** The folders a search found, in the search's order. */
export interface FindView {
  wowFolders: WowFolder[];
}

/** How a hand-picked folder turned out. */
export type PickView =
  | { outcome: "cancelled" }
  | { outcome: "notWow" }
  | { outcome: "found"; wowFolder: string; found: FindView };

/** The chosen Sempral folders; null until the player first chose. */
export const readChosenFolders = () => callCommand<string[] | null>("game_chosen_folders");

export const findGame = () => callCommand<FindView>("game_find");

/** Opens the native folder dialog; settles when the player has answered it. */
export const pickFolder = () => callCommand<PickView>("game_pick_folder");

export const chooseFolders = (folders: string[]) => callCommand<null>("game_choose_folders", { folders });

export const readOffers = () => callCommand<SempralFolder[]>("game_offers");

export const answerOffer = (folder: string, sync: boolean) => callCommand<null>("game_answer_offer", { folder, sync });

export const GAME_CHANGED = "game-changed";

/** Hears every "game-changed"; its payload means nothing. */
export const listenGameChanged = (handler: EventHandler): Promise<Unlisten> => listenTo(GAME_CHANGED, handler);
