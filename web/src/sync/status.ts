// The Status page's model: what the page shows, worked out from what it
// read. Pure functions; the page keeps the reads and the bookkeeping of the
// questions and hands them in.

import { addonAction, addonMark, takeOverOffered } from "../addon/rules";
import type { AddonFolderView } from "../addon/views";
import { lastPathPart, samePath } from "../game/paths";
import type { MarkState } from "../ui";
import type { Leaving } from "./AccountsQuestions";
import type { CharacterView } from "./characters";
import {
  accountsInFolder,
  accountStatus,
  accountValue,
  copyLines,
  inboxBlocked,
  lastUploadAt,
  syncedAgo,
  type AccountStatus,
} from "./installs";
import { noticeMark, noticeText, withSubject } from "./notices";
import {
  addonDidNotInstall,
  cannotWriteAddOns,
  claimDeclined,
  copiedFromAnotherPc,
  couldNotClaim,
  dataReadOnly,
  folderGone,
  NO_ADDON_DATA_YET,
  NO_FOLDER_ENTRY,
  NOTICE_TEXTS,
  savedDataNotRead,
  STATUS_VALUES,
  SYNC_NOW_UNREADABLE,
  UNREADABLE_TEXTS,
} from "./texts";
import type { SyncNowRun } from "./syncNowRun";
import type { InstallsView, InstallView, SyncNotice, UnreadableFile, UploadsView } from "./views";

export const STATUS_HEADING_ID = "status-heading";
export const STATUS_WHY_ID = "status-why";
export const STATUS_CALL_OUT_ID = "status-call-out";
export const STATUS_NO_FOLDER_ID = "status-no-folder";
export const STATUS_FOLDERS_ID = "status-folders";

export const folderCardId = (i: number) => `status-folder-${i}`;
export const addonRowId = (i: number) => `status-folder-${i}-addon`;
export const accountRowId = (i: number, j: number) => `status-folder-${i}-account-${j}`;
export const copyLineId = (installId: string) => `copy-line:${installId}`;
export const generalLineId = (n: number) => `status-general-${n}`;

/** A character card's id: the guid with every character outside A-Z, a-z, 0-9, "_" and "-" made "-". */
export const characterRowId = (guid: string) => `status-character-${guid.replace(/[^A-Za-z0-9_-]/g, "-")}`;

/** A notice shown as a line: its element id, its mark and its text. */
export interface NoticeLine {
  id: string;
  mark: MarkState;
  text: string;
}

export interface AccountRowModel {
  id: string;
  install: InstallView;
  mark: MarkState;
  value: string;
  /** The value at another time (Unix seconds), for the clock. */
  valueAt: (now: number) => string;
  /** Pressing the row asks which copy is played. */
  choosesCopy: boolean;
  lines: NoticeLine[];
}

export interface FolderCard {
  folder: AddonFolderView;
  /** The last component of the folder's path. */
  name: string;
  /** How the page's texts call the folder: its name, or its path when another folder has the same name. */
  calls: string;
  addon: { id: string; mark: MarkState };
  accounts: AccountRowModel[];
  lines: NoticeLine[];
}

/** An entry of the call-out: the element it leads to and its label. */
export interface AttentionEntry {
  id: string;
  label: string;
}

export interface StatusModel {
  /** Notices that belong to no folder card and no account. */
  general: NoticeLine[];
  folders: FolderCard[];
  /** The call-out entries of the folders, in page order. */
  folderAttention: AttentionEntry[];
}

export interface StatusInput {
  folders: readonly AddonFolderView[];
  /** The installs view with the answers of finishing questions laid over. */
  installs: InstallsView;
  uploads: UploadsView;
  /** Unix seconds. */
  now: number;
  /** The questions are open or finishing, the view was read while they were, or they are due. */
  asking: boolean;
  /** The account paths shown when the questions opened, while they are open. */
  kept: Iterable<string>;
}

const ACCOUNT_MARKS: Readonly<Record<AccountStatus, MarkState>> = {
  synced: "done",
  neverSynced: "waiting",
  copyUnchosen: "waiting",
  notYours: "off",
  anotherMember: "off",
};

/** Each path's last component; paths whose last components match without regard to case keep their full text. */
export function folderNames(paths: readonly string[]): string[] {
  const names = paths.map((path) => lastPathPart(path));
  return paths.map((path, i) =>
    names.some((name, k) => k !== i && name.toLowerCase() === names[i]!.toLowerCase()) ? path : names[i]!,
  );
}

/** The call-out's label of a notice about a folder called `calls`. */
export function attentionText(notice: SyncNotice, calls: string): string {
  switch (notice.kind) {
    case "copied":
      return copiedFromAnotherPc(notice.account);
    case "inboxReadOnly":
      return dataReadOnly(calls);
    case "inboxNoAccess":
      return cannotWriteAddOns(calls);
    default:
      return noticeText(notice).text;
  }
}

/** A saved file that cannot be used, said of its account. */
export function unreadableText(file: UnreadableFile): string {
  return `${file.account}: ${UNREADABLE_TEXTS[file.reason]}`;
}

/** The view with the answers given while the questions finish laid over the installs not answered yet. */
export function layAnswersOver(view: InstallsView, leaving: Leaving | null): InstallsView {
  if (leaving === null) return view;
  return {
    ...view,
    installs: view.installs.map((install) => {
      const answer = leaving.answers.get(install.installId);
      return install.answer === null && answer !== undefined ? { ...install, answer } : install;
    }),
  };
}

const installIdOf = (notice: SyncNotice) => ("installId" in notice ? notice.installId : null);
const pathOf = (notice: SyncNotice) => ("path" in notice ? notice.path : null);

/** The page model, from the three reads and the questions' state. */
export function statusModel({ folders, installs, uploads, now, asking, kept }: StatusInput): StatusModel {
  const notices = uploads.notices;
  const placed = new Set<number>();
  const attention: AttentionEntry[] = [];
  const inCallOut = new Set<number>();
  const keptPaths = [...kept];
  const calls = folderNames(folders.map((folder) => folder.path));

  // Saved files that cannot be used: under their account's row, else in
  // their folder's card, else among the general lines.
  const unreadable = installs.unreadable;
  const unreadPlaced = new Set<number>();

  const cards = folders.map((folder, i): FolderCard => {
    // The folder's call-out entries: its accounts' lines first, then its own.
    const accountEntries: AttentionEntry[] = [];
    const accounts = accountsInFolder(folder.path, installs, keptPaths).map((install, j): AccountRowModel => {
      const status = accountStatus(install, uploads);
      const ask = asking && install.answer === null && status !== "copyUnchosen";
      const lines: NoticeLine[] = [];
      // A refused file keeps its last good read, whose uploads stop there:
      // the row must not read as synced without saying so.
      const refused = unreadable.findIndex((file) => samePath(file.path, install.path));
      if (refused >= 0) {
        unreadPlaced.add(refused);
        const id = `${accountRowId(i, j)}-line-0`;
        lines.push({ id, mark: "needsYou", text: UNREADABLE_TEXTS[unreadable[refused]!.reason] });
        accountEntries.push({ id, label: savedDataNotRead(install.account) });
      }
      const lineNotices: number[] = [];
      notices.forEach((notice, k) => {
        if (installIdOf(notice) !== install.installId) return;
        placed.add(k);
        if (notice.kind === "anotherMember") return;
        const id = `${accountRowId(i, j)}-line-${lines.length}`;
        lines.push({ id, mark: noticeMark(notice), text: noticeText(notice).text });
        lineNotices.push(k);
      });
      const noticeLines = lines.slice(lines.length - lineNotices.length);
      noticeLines.forEach((line, n) => {
        const k = lineNotices[n]!;
        if (line.mark !== "needsYou" || inCallOut.has(k)) return;
        inCallOut.add(k);
        accountEntries.push({ id: line.id, label: attentionText(notices[k]!, calls[i]!) });
      });
      const valueAt = (at: number) => (ask ? STATUS_VALUES.asked : accountValue(install, uploads, at));
      return {
        id: accountRowId(i, j),
        install,
        mark: ask ? "waiting" : refused >= 0 ? "needsYou" : ACCOUNT_MARKS[status],
        value: valueAt(now),
        valueAt,
        choosesCopy: status === "copyUnchosen",
        lines,
      };
    });

    const shownNoAddon = folder.gone || folder.holder.kind === "notInstalled";
    const lines: NoticeLine[] = [];
    const folderEntries: AttentionEntry[] = [];
    notices.forEach((notice, k) => {
      const path = pathOf(notice);
      if (path === null || !samePath(path, folder.path)) return;
      placed.add(k);
      if (notice.kind === "inboxNotInstalled" && shownNoAddon) return;
      const id = `${folderCardId(i)}-line-${lines.length}`;
      const line = { id, mark: noticeMark(notice), text: noticeText(notice).text };
      lines.push(line);
      if (line.mark === "needsYou") folderEntries.push({ id: line.id, label: attentionText(notice, calls[i]!) });
    });

    unreadable.forEach((file, k) => {
      if (unreadPlaced.has(k) || !samePath(file.folder, folder.path)) return;
      unreadPlaced.add(k);
      const line = { id: `${folderCardId(i)}-line-${lines.length}`, mark: "needsYou" as const, text: unreadableText(file) };
      lines.push(line);
      folderEntries.push({ id: line.id, label: savedDataNotRead(file.account) });
    });

    const mark = addonMark(folder);
    if (mark === "needsYou") {
      attention.push({ id: addonRowId(i), label: folder.gone ? folderGone(calls[i]!) : addonDidNotInstall(calls[i]!) });
    }
    attention.push(...accountEntries, ...folderEntries);

    return {
      folder,
      name: lastPathPart(folder.path),
      calls: calls[i]!,
      addon: { id: addonRowId(i), mark },
      accounts,
      lines,
    };
  });

  const allPaths = folders.map((folder) => folder.path);
  const general = [
    ...notices
      .filter((_, k) => !placed.has(k))
      .map((notice) => ({ mark: noticeMark(notice), text: withSubject(noticeText(notice, allPaths)) })),
    ...unreadable
      .filter((_, k) => !unreadPlaced.has(k))
      .map((file) => ({ mark: "needsYou" as MarkState, text: unreadableText(file) })),
  ].map((line, n): NoticeLine => ({ id: generalLineId(n), ...line }));

  if (folders.length === 0) attention.push({ id: STATUS_NO_FOLDER_ID, label: NO_FOLDER_ENTRY });
  return { general, folders: cards, folderAttention: attention };
}

export type HeroInput = {
  syncing: boolean;
  uploads: UploadsView | null;
  folders: readonly AddonFolderView[] | null;
  /** The last Sync now's round failed, and the page says so. */
  pressFailed?: boolean;
};

/** The hero's mark. */
export function heroState({ syncing, uploads, folders, pressFailed = false }: HeroInput): MarkState {
  if (syncing) return "pending";
  if (uploads === null || folders === null) return "off";
  const kinds = new Set(uploads.notices.map((notice) => notice.kind));
  // Every folder gone holds too when there is none at all.
  if (
    folders.every((folder) => folder.gone) ||
    kinds.has("updateRequired") ||
    kinds.has("forbidden") ||
    kinds.has("notKept")
  )
    return "needsYou";
  if (kinds.has("unreachable") || pressFailed || lastUploadAt(uploads) === null) return "waiting";
  return "done";
}

export const STATUS_SYNC_FAILED_ID = "status-sync-now-failed";

/**
 * The line that says the last Sync now's round failed, or null: none once an
 * upload has gone through since, nor while the unreachable notice says the same.
 */
export function pressFailureLine(failure: SyncNowRun["failure"], uploads: UploadsView | null): NoticeLine | null {
  if (failure === null) return null;
  const last = uploads === null ? null : lastUploadAt(uploads);
  if (last !== null && last >= failure.at) return null;
  if (failure.cause === "unreachable" && uploads?.notices.some((notice) => notice.kind === "unreachable")) return null;
  const text = failure.cause === "unreachable" ? NOTICE_TEXTS.unreachable : SYNC_NOW_UNREADABLE;
  return { id: STATUS_SYNC_FAILED_ID, mark: "waiting", text };
}

/** Whether the paragraph shows that says why there is nothing to sync: no addon data, though the addon is in place. */
export function whyShows(installs: InstallsView | null, folders: readonly AddonFolderView[] | null): boolean {
  return (
    installs?.noAddonData === true &&
    (folders ?? []).some((folder) => !folder.gone && folder.holder.kind !== "notInstalled")
  );
}

/** The hero's text; empty before the uploads' view is read, unless a sync runs. */
export function heroText(syncing: boolean, uploads: UploadsView | null, why: boolean, now: number): string {
  if (syncing) return STATUS_VALUES.syncing;
  if (uploads === null) return "";
  const last = lastUploadAt(uploads);
  if (last === null) return why ? NO_ADDON_DATA_YET : STATUS_VALUES.neverSynced;
  return syncedAgo(last, now);
}

/**
 * Whether "Sync now" is disabled, and the ids of the elements that say why.
 * It is disabled while there is no addon data to sync and nothing blocks the
 * guild's data from reaching the game; a running sync keeps it enabled (and
 * busy).
 */
export function syncNowState({
  installs,
  uploads,
  folders,
  syncing,
  callOutShows,
}: {
  installs: InstallsView | null;
  uploads: UploadsView | null;
  folders: readonly AddonFolderView[] | null;
  syncing: boolean;
  callOutShows: boolean;
}): { disabled: boolean; describedBy: string[] } {
  const disabled = installs?.noAddonData === true && !inboxBlocked(uploads) && !syncing;
  if (!disabled) return { disabled, describedBy: [] };
  if (whyShows(installs, folders)) return { disabled, describedBy: [STATUS_WHY_ID] };
  const list = folders ?? [];
  if (folders !== null && list.length === 0) return { disabled, describedBy: [STATUS_NO_FOLDER_ID] };
  const someGone = list.some((folder) => folder.gone);
  const rows = list.flatMap((folder, i) =>
    folder.gone || folder.holder.kind === "notInstalled" ? [addonRowId(i)] : [],
  );
  return { disabled, describedBy: callOutShows && someGone ? [STATUS_CALL_OUT_ID, ...rows] : rows };
}

/** The call-out entries of the characters: claims declined, and claims held whose row closed. */
export function characterAttention(
  characters: readonly CharacterView[],
  closed: (guid: string) => boolean,
): AttentionEntry[] {
  return characters.flatMap((character) => {
    const id = characterRowId(character.guid);
    if (character.standing === "declined") return [{ id, label: claimDeclined(character.name) }];
    if (character.standing === "held" && closed(character.guid)) return [{ id, label: couldNotClaim(character.name) }];
    return [];
  });
}

/** The folders whose addon row offers to take the addon over from another tool. */
export function takeOverFolders(folders: readonly AddonFolderView[]): number[] {
  return folders.flatMap((folder, i) => (addonAction(folder, takeOverOffered(folder)) === "takeOver" ? [i] : []));
}

/**
 * The copy lines under the call-out: none before the installs are read, while
 * the questions are open (not finishing), or while they are due; while the
 * questions are (or were, when the view was read) under way, only the copies
 * left open at their last finish.
 */
export function shownCopyLines({
  installs,
  due,
  open,
  underWay,
  left,
}: {
  installs: InstallsView | null;
  /** The questions would open for this view. */
  due: boolean;
  /** The questions are open and not finishing. */
  open: boolean;
  /** The questions are open or finishing, or the view was read while they were. */
  underWay: boolean;
  left: ReadonlySet<string> | null;
}): { installId: string; account: string }[] {
  if (installs === null || open || due) return [];
  const lines = copyLines(installs);
  return underWay ? lines.filter((line) => left?.has(line.installId) ?? false) : lines;
}
