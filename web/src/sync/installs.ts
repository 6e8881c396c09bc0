// The installs model: what the installs view asks of the player, how the
// screens name a copy, an account's status and the age of its last upload.
// Pure functions of what the screens read; every view is taken as it comes
// and nothing in it is changed.
//
// Paths come from the native side with the host's separator, so every rule
// that cuts or matches a path takes "/" and "\" alike; comparing two paths is
// always pathKey's business.

import { lastPathPart, pathKey, samePath } from "../game/paths";
import {
  accountIn,
  countWord,
  listing,
  movedTo,
  movedToOneOf,
  SAME_ACCOUNT,
  STATUS_VALUES,
  syncedDaysAgo,
  syncedHoursAgo,
  SYNCED_JUST_NOW,
  syncedMinutesAgo,
  THIS_ACCOUNT,
  uploadAsMine,
  whichCopy,
  yoursQuestion,
} from "./texts";
import type { InstallsView, InstallView, SyncNoticeKind, UploadsView } from "./views";

/** The player has to say which copy of an install is the one played. */
export interface CopyQuestion {
  kind: "copy";
  installId: string;
  /** Every install of that id, in view order. */
  copies: InstallView[];
  /** The copy chosen earlier and no longer read, when there is one. */
  played: InstallView | null;
  /** The chosen Sempral folders. */
  folders: string[];
}

/** The player has to say whether the install is theirs. */
export interface YoursQuestion {
  kind: "yours";
  install: InstallView;
  /** The label of the copy chosen during this questioning, when there is one. */
  played: string | null;
}

/** A question of this questioning that has been answered: shown, not asked. */
export interface AnsweredItem {
  kind: "answered";
  install: InstallView;
  played: string | null;
}

export type Question = CopyQuestion | YoursQuestion;
export type ShownQuestion = Question | AnsweredItem;

// "\WTF\Account\" with either separator. Cutting a folder label respects
// case; finding the earlier copy's parts does not.
const ACCOUNT_FOLDERS = /[\\/]WTF[\\/]Account[\\/]/;
const EARLIER_COPY = /^(.+?)[\\/]WTF[\\/]Account[\\/]([^\\/]+)[\\/]/i;

const ofId = (view: InstallsView, installId: string) =>
  view.installs.filter((install) => install.installId === installId);

const sameText = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/**
 * The copy chosen earlier for an install whose chosen path E is no longer
 * read: the install's first view with E's folder and account in place.
 */
export function earlierCopy(first: InstallView, elsewhere: string): InstallView {
  const parts = EARLIER_COPY.exec(elsewhere);
  return {
    ...first,
    path: elsewhere,
    flavor: parts === null ? "" : parts[1]!.split(/[\\/]/).at(-1)!,
    account: parts === null ? "" : parts[2]!,
    characters: [],
    answer: null,
    copies: [],
    live: false,
    chosen: true,
    elsewhere: null,
  };
}

/** The copy and yours questions the view raises, in view order. */
export function installQuestions(view: InstallsView): Question[] {
  const questions: Question[] = [];
  const asked = new Set<string>();
  for (const install of view.installs) {
    const copies = ofId(view, install.installId);
    if ((install.copies.length > 0 || install.elsewhere !== null) && !copies.some((copy) => copy.chosen)) {
      if (!asked.has(install.installId)) {
        asked.add(install.installId);
        questions.push({
          kind: "copy",
          installId: install.installId,
          copies,
          played: install.elsewhere === null ? null : earlierCopy(copies[0]!, install.elsewhere),
          folders: view.folders,
        });
      }
    } else if (install.live && install.answer === null) {
      questions.push({ kind: "yours", install, played: null });
    }
  }
  return questions;
}

const idOf = (question: ShownQuestion) => (question.kind === "copy" ? question.installId : question.install.installId);

/**
 * The questions `AccountsQuestions` shows: the open ones, and the ones it has
 * asked during its life that have been answered since. `askedIds` and
 * `copyIds` are the install ids that were copy or yours questions, and copy
 * questions, at any read so far.
 */
export function shownQuestions(
  view: InstallsView,
  askedIds: ReadonlySet<string>,
  copyIds: ReadonlySet<string>,
): ShownQuestion[] {
  const questions = installQuestions(view);
  const chosenLabel = (install: InstallView) =>
    install.chosen && copyIds.has(install.installId)
      ? copyLabel(install, ofId(view, install.installId), view.folders)
      : null;
  const shown: ShownQuestion[] = [];
  const ids = [...new Set(view.installs.map((install) => install.installId))];
  for (const id of ids) {
    const question = questions.find((entry) => idOf(entry) === id);
    if (question?.kind === "yours") {
      shown.push({ ...question, played: chosenLabel(question.install) });
    } else if (question !== undefined) {
      shown.push(question);
    } else if (askedIds.has(id)) {
      const live = ofId(view, id).find((install) => install.live && install.answer !== null);
      if (live !== undefined) shown.push({ kind: "answered", install: live, played: chosenLabel(live) });
    }
  }
  return shown;
}

/** Whether the questions are to open. `left`: the copy questions left open at the last finish, or null. */
export function asksQuestions(view: InstallsView, left: ReadonlySet<string> | null): boolean {
  if (!view.signedIn) return false;
  const questions = installQuestions(view);
  if (left === null) return questions.some((question) => question.kind === "yours" || question.played === null);
  return (
    questions.some(
      (question) => question.kind === "copy" && question.played === null && !left.has(question.installId),
    ) ||
    yoursAfterCopy(view, left).size > 0
  );
}

/** The installs whose yours question came up after the player left their copy question open. */
export function yoursAfterCopy(view: InstallsView, left: ReadonlySet<string> | null): Set<string> {
  if (left === null || !view.signedIn) return new Set();
  return new Set(
    installQuestions(view)
      .filter((question) => question.kind === "yours" && left.has(question.install.installId))
      .map(idOf),
  );
}

export function copyQuestionIds(questions: readonly ShownQuestion[]): Set<string> {
  return new Set(questions.filter((question) => question.kind === "copy").map(idOf));
}

/** The Status page's lines that lead to a copy question, signed in only. */
export function copyLines(view: InstallsView): { installId: string; account: string }[] {
  if (!view.signedIn) return [];
  return installQuestions(view).flatMap((question) =>
    question.kind === "copy" ? [{ installId: question.installId, account: question.copies[0]!.account }] : [],
  );
}

/** The install's flavour folder: its path cut before "\WTF\Account\". */
export function installFolder(install: InstallView): string {
  const at = ACCOUNT_FOLDERS.exec(install.path);
  return at === null ? install.path : install.path.slice(0, at.index);
}

/**
 * The install's flavour name, or its whole folder when the name alone would
 * not tell it from another install of the set or another chosen folder.
 */
export function folderLabel(install: InstallView, set: readonly InstallView[], folders: readonly string[]): string {
  const folder = installFolder(install);
  const alike =
    set.some((other) => !samePath(other.path, install.path) && sameText(other.flavor, install.flavor)) ||
    folders.some((chosen) => pathKey(chosen) !== pathKey(folder) && sameText(lastPathPart(chosen), install.flavor));
  return alike ? folder : install.flavor;
}

export function sameAccount(set: readonly InstallView[]): boolean {
  return set.every((install) => install.account === set[0]!.account);
}

/** The folder label, with the account in parentheses when the set mixes accounts. */
export function copyLabel(install: InstallView, set: readonly InstallView[], folders: readonly string[]): string {
  const label = folderLabel(install, set, folders);
  return sameAccount(set) ? label : `${label} (${install.account})`;
}

/** The account, and its characters after a colon when it has any. */
export function accountWithCharacters(install: InstallView): string {
  return install.characters.length === 0 ? install.account : `${install.account}: ${install.characters.join(", ")}`;
}

/** The installs a copy question names its copies among: the earlier copy first, then the copies. */
function namingSet(question: CopyQuestion): InstallView[] {
  return question.played === null ? question.copies : [question.played, ...question.copies];
}

/** How a copy question names one of its copies (or its earlier copy). */
export function copyChoiceLabel(question: CopyQuestion, copy: InstallView): string {
  return copyLabel(copy, namingSet(question), question.folders);
}

/** What a copy question asks. */
export function copyQuestionText(question: CopyQuestion): string {
  const { copies, played } = question;
  const label = (copy: InstallView) => copyChoiceLabel(question, copy);
  if (played === null) {
    const who = sameAccount(copies) ? copies[0]!.account : SAME_ACCOUNT;
    return whichCopy(who, countWord(copies.length), listing(copies.map(label)));
  }
  if (copies.length === 1) {
    const copy = copies[0]!;
    return movedTo(sameAccount([played, copy]) ? copy.account : THIS_ACCOUNT, label(played), label(copy));
  }
  return movedToOneOf(sameAccount(namingSet(question)) ? played.account : THIS_ACCOUNT, label(played));
}

/** What a yours question asks. */
export function yoursQuestionText(install: InstallView): string {
  return yoursQuestion(install.account, install.characters.length === 0 ? null : accountWithCharacters(install));
}

export type AccountStatus = "synced" | "neverSynced" | "copyUnchosen" | "notYours" | "anotherMember";

export function accountStatus(install: InstallView, uploads: UploadsView): AccountStatus {
  if (
    (install.copies.length > 0 || install.elsewhere !== null) &&
    !install.chosen &&
    (install.answer === null || !install.live)
  )
    return "copyUnchosen";
  if (install.answer !== true) return "notYours";
  if (uploads.notices.some((notice) => notice.kind === "anotherMember" && notice.installId === install.installId))
    return "anotherMember";
  return Object.hasOwn(uploads.lastUploads, install.installId) ? "synced" : "neverSynced";
}

/** The value shown beside an account: the age of its last upload when synced, else its status. */
export function accountValue(install: InstallView, uploads: UploadsView, now: number): string {
  const status = accountStatus(install, uploads);
  return status === "synced" ? syncedAgo(uploads.lastUploads[install.installId]!, now) : STATUS_VALUES[status];
}

/** How long ago an upload was, both times in Unix seconds. */
export function syncedAgo(t: number, now: number): string {
  const m = Math.max(0, Math.floor((now - t) / 60));
  if (m < 1) return SYNCED_JUST_NOW;
  if (m < 60) return syncedMinutesAgo(m);
  const h = Math.floor(m / 60);
  if (h < 24) return syncedHoursAgo(h);
  return syncedDaysAgo(Math.floor(h / 24));
}

/** The latest upload of any install, or null when none was made. */
export function lastUploadAt(uploads: UploadsView): number | null {
  const times = Object.values(uploads.lastUploads);
  return times.length === 0 ? null : Math.max(...times);
}

const INBOX_BLOCKS: ReadonlySet<SyncNoticeKind> = new Set(["inboxHeld", "inboxReadOnly", "inboxNoAccess"]);

/** Whether something keeps the guild's data from reaching the game. */
export function inboxBlocked(uploads: UploadsView | null | undefined): boolean {
  return uploads?.notices.some((notice) => INBOX_BLOCKS.has(notice.kind)) ?? false;
}

/** Whether the path lies inside the folder; a folder is not inside itself. */
export function pathInside(path: string, folder: string): boolean {
  return pathKey(path).startsWith(`${pathKey(folder)}\\`);
}

/** Whether the install is live, or no install of its id is. */
export function standsForInstall(install: InstallView, view: InstallsView): boolean {
  return install.live || !ofId(view, install.installId).some((other) => other.live);
}

/** The installs shown under a folder: those that stand for their id, and those whose path is kept. */
export function accountsInFolder(folder: string, view: InstallsView, keep: Iterable<string>): InstallView[] {
  const kept = new Set([...keep].map(pathKey));
  return view.installs.filter(
    (install) =>
      pathInside(install.path, folder) && (standsForInstall(install, view) || kept.has(pathKey(install.path))),
  );
}

/** The paths of the set whose installs no longer stand for their install id. */
export function setAsidePaths(view: InstallsView, set: Iterable<string>): string[] {
  const keys = new Set([...set].map(pathKey));
  return view.installs
    .filter((install) => keys.has(pathKey(install.path)) && !standsForInstall(install, view))
    .map((install) => install.path);
}

/** A row of the accounts panel: one that waits on a question, or a switch. */
export type AccountRow =
  | {
      kind: "waiting";
      installId: string;
      label: string;
      characters: string[];
      value: string;
    }
  | { kind: "switch"; installId: string; path: string; label: string; on: boolean };

/** The accounts panel's rows, one per install id; `askedIds`: the installs still to ask about. */
export function accountRows(view: InstallsView, askedIds: ReadonlySet<string>): AccountRow[] {
  const seen = new Set<string>();
  const rows: AccountRow[] = [];
  for (const install of view.installs) {
    if (seen.has(install.installId) || !standsForInstall(install, view)) continue;
    seen.add(install.installId);
    const { installId, account, characters } = install;
    if (!install.live) {
      const all = ofId(view, installId);
      const who = sameAccount(all) ? account : SAME_ACCOUNT;
      const labels = listing(all.map((copy) => copyLabel(copy, all, view.folders)));
      const value = STATUS_VALUES.copyUnchosen;
      rows.push({ kind: "waiting", installId, label: accountIn(who, labels), characters, value });
      continue;
    }
    const label = folderLabel(install, [install], view.folders);
    if (askedIds.has(installId)) {
      const value = STATUS_VALUES.asked;
      rows.push({ kind: "waiting", installId, label: accountIn(account, label), characters, value });
    } else {
      const on = install.answer === true;
      rows.push({ kind: "switch", installId, path: install.path, label: uploadAsMine(account, label), on });
    }
  }
  return rows;
}
