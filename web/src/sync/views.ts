// What the sync commands answer, as the screens read it, and one wrapper per
// command. The wrappers add nothing to the call: no retry, no caching, no
// change to the answer.

import { callCommand, listenTo, type EventHandler, type Unlisten } from "../bridge";

/** One read saved-data file, seen through its install id. */
export interface InstallView {
  installId: string;
  /** The saved file's full path, as the native side built it. */
  path: string;
  /** The Sempral folder's own name; empty when its path has none. */
  flavor: string;
  /** The account's folder name. */
  account: string;
  /** The characters' names, sorted. */
  characters: string[];
  /** The signed-in member's answer; null when nobody is signed in or it is not answered. */
  answer: boolean | null;
  /** The paths of the other reads of the same install id. */
  copies: string[];
  /** Whether this read is the one this PC syncs for its install id. */
  live: boolean;
  /** Whether this read's path is the copy the player chose. */
  chosen: boolean;
  /** The chosen copy's path when no read of this install id lies there. */
  elsewhere: string | null;
}

/** Why a saved file cannot be used: what the player can do about it differs. */
export type UnreadableReason = "newerSchema" | "noAccess" | "cannotRead" | "broken" | "tooLarge";

/** A saved file that cannot be used now; an earlier read of it may still be listed among the installs. */
export interface UnreadableFile {
  /** The saved file's full path. */
  path: string;
  /** The Sempral folder it lies in. */
  folder: string;
  account: string;
  reason: UnreadableReason;
}

/** What `sync_installs` answers. */
export interface InstallsView {
  signedIn: boolean;
  /** One per read, ordered by the lower-cased saved-file path. */
  installs: InstallView[];
  /** Whether any WoW account was ever read on this PC. */
  accountsRead: boolean;
  /** The chosen Sempral folders. */
  folders: string[];
  noAddonData: boolean;
  /** The saved files that cannot be used now. */
  unreadable: UnreadableFile[];
}

/** A notice about one install of the synced ones. */
type InstallNotice<K extends string> = { kind: K; account: string; installId: string };
/** A notice about the data addon in one game folder. */
type FolderNotice<K extends string> = { kind: K; folder: string; path: string };

/** A notice of the uploads and the inbox, tagged by its kind. */
export type SyncNotice =
  | InstallNotice<"anotherMember">
  | InstallNotice<"copied">
  | InstallNotice<"notAccepted">
  | InstallNotice<"tooLarge">
  | (InstallNotice<"waiting"> & { count: number })
  | { kind: "forbidden" }
  | { kind: "updateRequired" }
  | { kind: "unreachable" }
  | { kind: "inboxInvalid"; previous: boolean }
  | FolderNotice<"inboxHeld">
  | FolderNotice<"inboxReadOnly">
  | FolderNotice<"inboxNoAccess">
  | FolderNotice<"inboxNotInstalled">
  /** What was uploaded has not been kept for ten minutes or more, with the write's error. */
  | { kind: "notKept"; cause: string };

export type SyncNoticeKind = SyncNotice["kind"];

/** What `sync_uploads` answers. */
export interface UploadsView {
  notices: SyncNotice[];
  /** Install id to the Unix seconds of its last upload. */
  lastUploads: Record<string, number>;
  /** The uploads follow the member signed in and the saved files were read once; until then the rest says nothing yet. */
  ready: boolean;
}

export const readInstalls = () => callCommand<InstallsView>("sync_installs");

export const answerInstall = (installId: string, yours: boolean) =>
  callCommand<null>("sync_answer", { installId, yours });

export const chooseCopy = (installId: string, path: string) => callCommand<null>("sync_choose_copy", { installId, path });

export const deleteBackups = () => callCommand<null>("sync_delete_backups");

export const readUploads = () => callCommand<UploadsView>("sync_uploads");

/** Why a round asked for did not go through: the service could not be reached (or failed), or its answer could not be read. */
export type RoundFailureCause = "unreachable" | "unreadable";

/** What became of the round a Sync now asked for; null when nothing uploads on this PC. */
export type SyncNowAnswer =
  | { round: "done" }
  | { round: "failed"; cause: RoundFailureCause }
  | { round: "notEnded" }
  | null;

/**
 * Has the native side read what the game just saved, then asks for an upload
 * round; settles once that round has ended (or the native side stopped waiting).
 */
export const syncNow = () => callCommand<SyncNowAnswer>("sync_now");

export const SYNC_CHANGED = "sync-changed";

/** Hears every "sync-changed"; its payload means nothing. */
export const listenSyncChanged = (handler: EventHandler): Promise<Unlisten> => listenTo(SYNC_CHANGED, handler);
