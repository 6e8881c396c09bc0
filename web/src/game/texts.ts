// The words of the game folder screens.

export const FIND_HEADING = "Find World of Warcraft";
export const FINDING = "Finding World of Warcraft…";
export const NO_WOW = "Couldn't find World of Warcraft.";
export const NO_SEMPRAL = "No Sempral folder found.";
export const NOT_WOW = "That isn't a World of Warcraft folder.";
export const FAILED = "Something went wrong.";
export const LEGEND = "Sync these Sempral folders";
export const CHOOSE_FOLDER = "Choose folder…";
export const NEXT = "Next";
export const SKIP = "Skip";
export const FIND_AGAIN = "Find again";
export const NOT_FOUND = "Not found";
export const GONE_ONE = "This folder is gone. Choose where it is now, or untick it.";
export const GONE_SEVERAL = "These folders are gone. Choose where they are now, or untick them.";
export const OFFER_LINE = "New Sempral folder";
export const SYNC_IT = "Sync it";
export const IGNORE = "Ignore";
export const OFFER_NOTE = "You can sync it later in Settings.";

export const added = (path: string) => `Added ${path}.`;

/** The Status page's call-out line for one offered folder. */
export const offerCallOut = (name: string) => `New Sempral folder: ${name}`;
