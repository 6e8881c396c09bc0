// The words of the account questions, the accounts and backups panels, and
// the account values the Status page shares with them.

import { plainCause } from "../texts";

export const FAILED = "Something went wrong.";

export const QUESTIONS_HEADING = "Your WoW accounts";
export const YES = "Yes, upload it";
export const NO = "No";
export const DONE = "Done";
export const SKIP = "Skip";
export const OPEN_YOURS_NOTE = "Any you don't answer will upload as yours.";
export const UPLOADS_AS_YOURS = "Uploads as yours.";
export const NOT_UPLOADED_AS_YOURS = "Not uploaded as yours.";
export const SAME_ACCOUNT = "The same WoW account";
export const THIS_ACCOUNT = "this WoW account";

export const yoursQuestion = (account: string, withCharacters: string | null) =>
  withCharacters === null ? `Upload ${account} as yours?` : `${withCharacters}. Upload as yours?`;
export const youPlay = (label: string) => `You play ${label}.`;
export const whichCopy = (who: string, count: string, listing: string) =>
  `${who} is in ${count} folders: ${listing}. Which one do you play?`;
export const movedTo = (who: string, played: string, copy: string) =>
  `You played ${who} in ${played}. Do you play it in ${copy} now?`;
export const movedToOneOf = (who: string, played: string) =>
  `You played ${who} in ${played}. Which copy do you play now?`;
export const iPlay = (label: string) => `I play ${label}`;

export const NO_ACCOUNT_IN_FOLDERS = "No WoW account is in a synced Sempral folder.";
export const NO_ACCOUNT_READ = "Tessary hasn't read any WoW account yet.";
export const accountIn = (who: string, labels: string) => `${who} in ${labels}`;
export const uploadAsMine = (account: string, label: string) => `Upload ${account} in ${label} as mine`;

/** The value texts of the account statuses, and the Status page's two button texts. */
export const STATUS_VALUES = {
  neverSynced: "Not synced yet",
  copyUnchosen: "Copy not chosen yet",
  asked: "Waiting on your answer",
  notYours: "Not uploaded as yours",
  anotherMember: "Synced by another member",
  syncNow: "Sync now",
  syncing: "Syncing…",
} as const;

export const SYNCED_JUST_NOW = "Synced just now";
export const syncedMinutesAgo = (m: number) => `Synced ${m} min ago`;
export const syncedHoursAgo = (h: number) => `Synced ${h} h ago`;
export const syncedDaysAgo = (d: number) => (d === 1 ? "Synced 1 day ago" : `Synced ${d} days ago`);

export const DELETE_BACKUPS = "Delete local backups";
export const DELETE_BACKUPS_QUESTION =
  "Delete every backup Tessary keeps of your WoW accounts' saved data on this PC? This can't be undone.";
export const DELETE = "Delete";
export const CANCEL = "Cancel";
export const BACKUPS_DELETED = "Backups deleted.";

const COUNT_WORDS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];

/** The count in words from one to ten, in figures otherwise. */
export function countWord(count: number): string {
  return Number.isInteger(count) && count >= 1 && count <= 10 ? COUNT_WORDS[count - 1]! : String(count);
}

/** "A", "A and B", "A, B and C": no comma before "and". */
export function listing(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? "";
  return `${items.slice(0, -1).join(", ")} and ${items.at(-1)}`;
}

// The uploads' notices. Three of them name what blocks the data addon's
// file; on Linux that is another program holding the file, its permission
// bits or the folder's, never an antivirus or a Properties dialog.
export const NOTICE_TEXTS = {
  anotherMember: (account: string) => `${account} is synced by another member.`,
  copied: "Copied from another PC. Type /tkm sync newid in game, then /reload.",
  notAccepted: "Tessary can't take these uploads yet. They stay in game until Tessary is updated.",
  tooLarge: "One upload is too big for Tessary. It stays in game.",
  waiting: (count: number) => (count === 1 ? "1 upload waiting on Tessary." : `${count} uploads waiting on Tessary.`),
  forbidden: "Your membership isn't accepted yet. Ask an officer.",
  updateRequired: "Tessary is too old to sync. Update it.",
  unreachable: "Can't reach Tessary. Still trying.",
  inboxInvalid: (previous: boolean) =>
    previous
      ? "Couldn't update the guild's data in game. The addon keeps what it has."
      : "Couldn't get the guild's data in game yet.",
  inboxHeld: "WoW or another program is blocking Tessary. Trying again in a minute.",
  inboxReadOnly: "Data.lua in Interface/AddOns/TessaryKeepmark_Data is read-only. Make the file writable, then Sync now.",
  inboxNoAccess: "Can't write to your AddOns folder. Make it writable, then Sync now.",
  inboxNotInstalled: "Tessary Keepmark isn't installed here.",
  notKept: (cause: string) =>
    `Tessary can't save what it has uploaded (${plainCause(cause)}), so it would upload it again. Free some disk space or make the data folder writable.`,
} as const;

/**
 * What the Status page says when the round a Sync now asked for got an answer
 * it could not read (an unreachable service says the unreachable notice's words).
 */
export const SYNC_NOW_UNREADABLE = "Tessary answered with something it couldn't read. Still trying.";

/** What the Status page says of a saved file that cannot be used, and what to do. */
export const UNREADABLE_TEXTS = {
  newerSchema: "Saved by a newer Tessary Keepmark. Update Tessary to sync it.",
  noAccess: "Tessary can't open its saved data. Check the file's permissions.",
  cannotRead: "Tessary can't read its saved data. Check the disk and the file's permissions.",
  broken: "Its saved data is damaged. Type /reload in game to save it again.",
  tooLarge: "Its saved data is too large for Tessary to read.",
} as const;
export const savedDataNotRead = (account: string) => `${account}: saved data not read`;


/** The in-game commands a notice may name, which the screens offer to copy. */
export const IN_GAME_COMMANDS = ["/tkm sync newid", "/reload"] as const;
export const READY_TO_PASTE = "Ready to paste";

// The characters found in game and their claims.
export const CHARACTERS_HEADING = "Characters found in WoW";
export const UNKNOWN_CLASS = "Unknown class";
export const ROLE_LABEL = "Role";
export const ROLE_NAMES = { tank: "Tank", healer: "Healer", melee: "Melee", ranged: "Ranged" } as const;
export const CLAIM = "Claim";
export const CLAIMING = "Claiming…";
export const CHOOSE_A_ROLE = "Choose a role.";
export const PENDING = "Pending";
export const CLAIM_DECLINED = "Declined. See why and fix it on your profile on the web.";
export const CHARACTER_TAKEN = "Another member has this character. Ask an officer if it's yours.";
export const claimRefused = (name: string) => `Couldn't claim ${name}. Claim it on your profile on the web.`;
export const claimUnclaimable = (name: string) => `Couldn't claim ${name}. Tessary doesn't take that name.`;
/** The words of a line that open the player's profile on the web. */
export const PROFILE_LINK = "your profile on the web";

// The chat log's screens.
export const chatLogOfferLine = (megabytes: number) =>
  `WoW's chat log is ${megabytes} MB. Trim it to the last 5 MB?`;
export const TRIM_IT = "Trim it";
export const NOT_NOW = "Not now";
export const TRIM_FAILED = "Couldn't trim the chat log. Close WoW and try again.";
/** What the disclosure of what Tessary uploads says of the chat log. */
export const CHAT_LOG_UPLOADS =
  "From WoW's chat log, only the lines Tessary Keepmark tags from your own characters: your sim requests. Every other line is skipped unread.";

// The disclosure of what Tessary uploads, under the accounts on the Settings page.
export const WHAT_UPLOADS = "What Tessary uploads";
export const WHAT_UPLOADS_TEXT =
  "Tessary uploads everything the addon records in game: your characters' details, gear, bags and gold, bank, the items and gold in their mail, talents, professions, lockouts, played time and where they play; the guild roster, bank, officer notes and polls; and the guild's loot, raids, PvP, events, notes and the rest. Gold you receive uploads with who gave it, by trade or mail, which only officers see. It never uploads chat, whispers, a mail's subject or text, or another guild's data.";

// The Status page.
export const WELCOME = "Welcome";
export const welcomeName = (name: string) => `Welcome, ${name}`;
export const NO_ADDON_DATA_YET = "No addon data yet";
export const WHY_NO_DATA =
  "WoW saves addon data only when you /reload or exit the game cleanly. Tessary syncs once it does.";
export const thingsNeedYou = (count: number) => (count === 1 ? "1 thing needs you" : `${count} things need you`);
export const claimDeclined = (name: string) => `${name}: claim declined`;
export const couldNotClaim = (name: string) => `${name}: couldn't claim`;
export const folderGone = (calls: string) => `${calls} is gone`;
export const addonDidNotInstall = (calls: string) => `${calls}: Tessary Keepmark didn't install`;
export const copiedFromAnotherPc = (account: string) => `${account}: copied from another PC`;
export const dataReadOnly = (calls: string) => `${calls}: Data.lua is read-only`;
export const cannotWriteAddOns = (calls: string) => `${calls}: can't write to AddOns`;
export const NO_FOLDER_ENTRY = "No Sempral folder";
export const letTessaryUpdate = (calls: string) => `${calls}: let Tessary update the addon?`;
export const whichCopyPlayed = (account: string) => `Which copy of ${account} do you play?`;
export const FOLDERS_HEADING = "Sempral folders";
export const tessaryVersion = (version: string) => `Tessary ${version}`;
export const NO_FOLDER_SYNCED = "No Sempral folder is synced. Choose one in Settings.";
