// The uploads' notices as the screens show them: each kind's text, the
// subject it is about and its state mark, and how a text's in-game commands
// become copy chips. Pure functions of the notice.

import { lastPathPart, samePath } from "../game/paths";
import type { MarkState } from "../ui";
import { IN_GAME_COMMANDS, NOTICE_TEXTS } from "./texts";
import type { SyncNotice, SyncNoticeKind } from "./views";

export interface NoticeText {
  /** What the notice is about (an account, a game folder), or null for the uploads as a whole. */
  about: string | null;
  text: string;
}

export const NOTICE_MARKS: Readonly<Record<SyncNoticeKind, MarkState>> = {
  anotherMember: "off",
  copied: "needsYou",
  notAccepted: "waiting",
  tooLarge: "waiting",
  waiting: "waiting",
  forbidden: "needsYou",
  updateRequired: "needsYou",
  unreachable: "waiting",
  inboxInvalid: "waiting",
  inboxHeld: "waiting",
  inboxReadOnly: "needsYou",
  inboxNoAccess: "needsYou",
  inboxNotInstalled: "waiting",
  notKept: "needsYou",
};

export const noticeMark = (notice: SyncNotice): MarkState => NOTICE_MARKS[notice.kind];

/**
 * A game folder notice names its folder, unless another of the given folders
 * has the same name: then only the full path tells them apart.
 */
function folderSubject(notice: { folder: string; path: string }, folders: readonly string[]): string {
  const name = notice.folder.toLowerCase();
  const alike = folders.some((path) => !samePath(path, notice.path) && lastPathPart(path).toLowerCase() === name);
  return alike ? notice.path : notice.folder;
}

/** The notice's text and subject; `folders` are the game folders shown beside it. */
export function noticeText(notice: SyncNotice, folders: readonly string[] = []): NoticeText {
  switch (notice.kind) {
    case "anotherMember":
      return { about: null, text: NOTICE_TEXTS.anotherMember(notice.account) };
    case "copied":
    case "notAccepted":
    case "tooLarge":
      return { about: notice.account, text: NOTICE_TEXTS[notice.kind] };
    case "waiting":
      return { about: notice.account, text: NOTICE_TEXTS.waiting(notice.count) };
    case "forbidden":
    case "updateRequired":
    case "unreachable":
      return { about: null, text: NOTICE_TEXTS[notice.kind] };
    case "inboxInvalid":
      return { about: null, text: NOTICE_TEXTS.inboxInvalid(notice.previous) };
    case "notKept":
      return { about: null, text: NOTICE_TEXTS.notKept(notice.cause) };
    case "inboxHeld":
    case "inboxReadOnly":
    case "inboxNoAccess":
    case "inboxNotInstalled":
      return { about: folderSubject(notice, folders), text: NOTICE_TEXTS[notice.kind] };
  }
}

/** The subject, a colon and the text; the text alone when there is no subject. */
export function withSubject({ about, text }: NoticeText): string {
  return about === null ? text : `${about}: ${text}`;
}

/**
 * A piece of a notice text: plain text, or an in-game command shown as a
 * chip, with the punctuation that directly follows it and whether a small
 * gap keeps it off the text before it and off what follows it (the
 * punctuation when there is some).
 */
export type NoticePiece =
  | { kind: "text"; text: string }
  | { kind: "command"; command: string; punctuation: string; gapBefore: boolean; gapAfter: boolean };

const PUNCTUATION = /^[.,;:!?]+/;

/**
 * The text cut at every in-game command, left to right. Punctuation right
 * after a command travels with its chip, so the two never part at a line
 * break. Empty text pieces are left out.
 */
export function noticePieces(text: string): NoticePiece[] {
  const texts: string[] = [];
  const commands: { command: string; punctuation: string }[] = [];
  let at = 0;
  for (;;) {
    let found = -1;
    let command = "";
    for (const candidate of IN_GAME_COMMANDS) {
      const index = text.indexOf(candidate, at);
      if (index >= 0 && (found < 0 || index < found)) [found, command] = [index, candidate];
    }
    if (found < 0) break;
    texts.push(text.slice(at, found));
    const end = found + command.length;
    const punctuation = PUNCTUATION.exec(text.slice(end))?.[0] ?? "";
    commands.push({ command, punctuation });
    at = end + punctuation.length;
  }
  texts.push(text.slice(at));

  const pieces: NoticePiece[] = [];
  texts.forEach((piece, i) => {
    if (piece !== "") pieces.push({ kind: "text", text: piece });
    const next = commands[i];
    if (next === undefined) return;
    const after = texts[i + 1]!;
    pieces.push({
      kind: "command",
      ...next,
      gapBefore: piece !== "" && !/\s$/u.test(piece),
      gapAfter: next.punctuation !== "" || (after !== "" && !/^\s/u.test(after)),
    });
  });
  return pieces;
}
