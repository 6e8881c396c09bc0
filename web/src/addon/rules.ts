// How the screens read the addon folder views: every word, mark and button
// of a folder's row, the folder whose button is gold and whether the addon
// step may move on. Pure functions of the views; what a screen remembers
// between two readings is handed in.

import { lastPathPart, samePath } from "../game/paths";
import { ACTION_LABELS, ADDON_TEXTS, BUSY_LABELS, NOTICE_TEXTS } from "./texts";
import type { AddonFolderView, AddonNotice } from "./views";

/** What the player can do for a folder's addon. "manage" is a take-over of an addon left to another tool. */
export type AddonAction = "install" | "update" | "manage" | "takeOver" | "none";

/** The install under way for a busy folder. */
export type BusyAction = "install" | "update" | "takeOver" | "none";

/** What a row shows beside its value: an action, the busy action, or a take-over that retries by itself. */
export type RowAction = AddonAction | "busy" | "retrying";

export type AddonMark = "needsYou" | "done" | "waiting" | "pending";

export function addonAction(view: AddonFolderView, offersTakeOver: boolean): AddonAction {
  const notice = view.notice?.kind;
  if (view.gone || view.busy || notice === "notPutBack" || notice === "takeOverFailed") return "none";
  if (notice === "offered") return "update";
  if (view.holder.kind === "notInstalled") return "install";
  if (view.holder.kind === "otherTool" && offersTakeOver) return view.holder.kept ? "manage" : "takeOver";
  return "none";
}

export function addonMark(view: AddonFolderView): AddonMark {
  if (view.gone) return "needsYou";
  switch (view.notice?.kind) {
    case undefined:
      if (view.busy || view.checking) return "pending";
      return view.holder.kind === "notInstalled" ? "waiting" : "done";
    case "installFailed":
      return "needsYou";
    case "updated":
    case "installed":
      return "done";
    default:
      return "waiting";
  }
}

/**
 * Whether the folder's install is under way. A folder that is gone cannot be
 * installed into, whatever request is still waiting for it: it shows as gone.
 */
export const installing = (view: AddonFolderView): boolean => view.busy && !view.gone;

export function busyAction(view: AddonFolderView): BusyAction {
  if (!installing(view)) return "none";
  switch (view.holder.kind) {
    case "notInstalled":
      return "install";
    case "tessary":
      return "update";
    case "otherTool":
      return "takeOver";
  }
}

/**
 * Whether the folder's row offers a take-over: another tool holds the addon
 * and the player has not left it to that tool, or a take-over failed or is
 * under way.
 */
export function takeOverOffered(view: AddonFolderView): boolean {
  return (
    view.holder.kind === "otherTool" &&
    (!view.holder.kept || view.notice?.kind === "takeOverFailed" || busyAction(view) === "takeOver")
  );
}

export function rowAction(view: AddonFolderView, offersTakeOver: boolean): RowAction {
  const busy = busyAction(view);
  if (busy === "takeOver" && !offersTakeOver) return "none";
  if (busy !== "none") return "busy";
  if (offersTakeOver && !view.gone && view.notice?.kind === "takeOverFailed") return "retrying";
  return addonAction(view, offersTakeOver);
}

/** Notice kinds that report something that went wrong. */
export const FAILURE_KINDS: ReadonlySet<AddonNotice["kind"]> = new Set([
  "installFailed",
  "updateFailed",
  "checksumFailed",
  "notPutBack",
  "takeOverFailed",
]);

const failedNotice = (view: AddonFolderView) => view.notice !== null && FAILURE_KINDS.has(view.notice.kind);

export function addonNoticeText(notice: AddonNotice): string {
  switch (notice.kind) {
    case "installFailed":
    case "checksumFailed":
    case "notPutBack":
    case "takeOverFailed":
      return NOTICE_TEXTS[notice.kind];
    case "updateFailed":
    case "installed":
    case "offered":
      return NOTICE_TEXTS[notice.kind](notice.version);
    case "updated":
      return NOTICE_TEXTS.updated(notice.version, notice.older, notice.wowRunning);
  }
}

/** The row's value: what the folder's addon is, or what last happened to it. */
export function addonStatusText(view: AddonFolderView, offersTakeOver: boolean, choosesGone = true): string {
  if (view.gone) return choosesGone ? ADDON_TEXTS.gone : ADDON_TEXTS.goneInSettings;
  if (view.notice !== null) {
    const text = addonNoticeText(view.notice);
    if (view.notice.kind === "installFailed" && addonAction(view, offersTakeOver) === "none") {
      return `${text} ${ADDON_TEXTS.tryFromSettings}`;
    }
    return text;
  }
  if (view.busy) return ADDON_TEXTS.installing;
  switch (view.holder.kind) {
    case "notInstalled":
      return ADDON_TEXTS.notInstalled;
    case "tessary":
      return view.version ?? "";
    case "otherTool":
      return offersTakeOver && !view.holder.kept
        ? ADDON_TEXTS.managedBy(view.holder.tool)
        : ADDON_TEXTS.keptBy(view.holder.tool);
  }
}

/**
 * The folder whose button the player is led to: the one already gold while
 * it stays busy, else the first busy one, else the first with an install or
 * update to offer.
 */
export function goldFolder(views: readonly AddonFolderView[], previous: string | null): string | null {
  if (previous !== null && views.some((view) => installing(view) && samePath(view.path, previous))) return previous;
  const busy = views.find(installing);
  if (busy !== undefined) return busy.path;
  return views.find((view) => offersInstallOrUpdate(view))?.path ?? null;
}

function offersInstallOrUpdate(view: AddonFolderView): boolean {
  const action = addonAction(view, true);
  return action === "install" || action === "update";
}

/** Whether some folder installs now, or has an install or update to offer. */
export function hasAddonWork(views: readonly AddonFolderView[]): boolean {
  return views.some((view) => installing(view) || offersInstallOrUpdate(view));
}

export type StepOutcome = "holds" | "stays" | "leaves";

/**
 * Whether the addon step waits before it moves on: it holds while a folder is
 * busy, collecting the busy folders it watched; once none is, it stays when a
 * watched folder ended with a failure and leaves otherwise.
 */
export function stepHold(
  watched: readonly string[],
  views: readonly AddonFolderView[],
): { outcome: StepOutcome; watched: string[] } {
  const busy = views.filter(installing).map((view) => view.path);
  const next = [...watched, ...busy.filter((path) => !watched.some((seen) => samePath(seen, path)))];
  if (busy.length > 0) return { outcome: "holds", watched: next };
  const failed = views.some((view) => failedNotice(view) && next.some((path) => samePath(path, view.path)));
  return { outcome: failed ? "stays" : "leaves", watched: next };
}

/** The last non-empty part of the path, split at "/" and "\", or the whole path. */
export function folderName(path: string): string {
  return lastPathPart(path);
}

/** Whether a button is shown, and how. */
export type KeepButton = "offered" | "disabled" | "none";

/** One rendering of an addon row, as `addonRowModel` answers it. */
export interface AddonRowModel {
  /** The action button shown. */
  first: BusyAction;
  busy: boolean;
  /** The take-over button is shown disabled: a failed take-over retries by itself. */
  spent: boolean;
  /** The button's label now; empty without a button. */
  words: string;
  keep: KeepButton;
  /** The value text. */
  end: string;
  /** The value keeps its room but cannot be seen. */
  endHidden: boolean;
  /** The value stands on its own line under the label. */
  endBelow: boolean;
  /** An earlier value kept invisibly in the value's place. */
  held: string | null;
  /** A second earlier value kept invisibly, on its own line. */
  heldBelow: string | null;
  /** Shown beside the buttons instead of the value. */
  line: string | null;
  /** A second line under the value. */
  under: string | null;
  /** The text whose room the row keeps; handed back at the next rendering. */
  room: string | null;
  /** The status text last shown for a retried take-over; handed back at the next rendering. */
  stood: string | null;
  /** The row may stop keeping its line. */
  letsGo: boolean;
}

export interface AddonRowInput {
  view: AddonFolderView;
  offersTakeOver: boolean;
  /** The row keeps the room of its action line. */
  keepsLine: boolean;
  /** `room` of the last rendering. */
  room: string | null;
  /** The player pressed this folder's take-over since the screens were loaded. */
  tookOver: boolean;
  /** `stood` of the last rendering. */
  stood: string | null;
  choosesGone?: boolean;
  /** The value, put below the label beside a keep or spent button, takes two or more lines. */
  lettingGo?: boolean;
  /** The row was busy, or one of its buttons was pressed, since it last let go of its line. */
  pressed?: boolean;
}

const idleLabel = (action: BusyAction) => (action === "none" ? "" : ACTION_LABELS[action]);

/**
 * What one addon row shows at this rendering: its button and keep button,
 * its value and the earlier texts whose room it keeps, so that the row does
 * not change height while its folder installs, fails or is taken over.
 */
export function addonRowModel({
  view,
  offersTakeOver,
  keepsLine,
  room,
  tookOver,
  stood,
  choosesGone = true,
  lettingGo = false,
  pressed = false,
}: AddonRowInput): AddonRowModel {
  const row = rowAction(view, offersTakeOver);
  const status = addonStatusText(row === "busy" ? { ...view, busy: false } : view, offersTakeOver, choosesGone);
  const bare = { held: null, heldBelow: null, line: null, under: null };

  if (row === "retrying") {
    return {
      first: "takeOver",
      busy: false,
      spent: true,
      words: ACTION_LABELS.takeOver,
      keep: "offered",
      end: status,
      endHidden: false,
      endBelow: true,
      ...bare,
      held: room,
      heldBelow: stood !== null && stood !== status ? stood : null,
      room,
      stood: status,
      letsGo: false,
    };
  }

  const busy = row === "busy";
  const action = busy ? busyAction(view) : row;
  const first: BusyAction = action === "manage" ? "takeOver" : action;
  const otherNotKept = view.holder.kind === "otherTool" && !view.holder.kept;
  const keep: KeepButton =
    row === "takeOver" ? "offered" : busy && first === "takeOver" && otherNotKept ? "disabled" : "none";
  const words = busy && first !== "none" ? BUSY_LABELS[first] : idleLabel(first);
  const fixed = { first, busy, spent: false, words, keep, endHidden: false, endBelow: false, stood };
  const noAction = first === "none";
  const keptByOther = view.holder.kind === "otherTool" && view.holder.kept;

  if (busy && (first === "install" || first === "update")) {
    return { ...fixed, ...bare, end: room ?? status, endHidden: !(first === "update" && room !== null), room, letsGo: false };
  }
  if ((first === "takeOver" && keep === "none") || (keepsLine && noAction && keptByOther)) {
    return {
      ...fixed,
      ...bare,
      end: status,
      endBelow: true,
      held: lettingGo || room === status ? null : room,
      heldBelow: lettingGo ? null : stood,
      room: room ?? status,
      letsGo: lettingGo,
    };
  }
  if (noAction && tookOver && view.holder.kind === "tessary") {
    return { ...fixed, ...bare, end: ADDON_TEXTS.tookOver, endBelow: true, under: status, room: status, letsGo: keepsLine };
  }
  if (keepsLine && noAction && settled(view, pressed)) {
    return { ...fixed, ...bare, end: status, room: status, letsGo: true };
  }
  if (keepsLine && noAction) {
    return { ...fixed, ...bare, end: "", held: room, heldBelow: stood, line: status, room, letsGo: false };
  }
  if (keepsLine && first === "install" && (view.notice?.kind === "installFailed" || view.notice?.kind === "checksumFailed")) {
    return { ...fixed, ...bare, end: "", held: room, line: status, room, letsGo: false };
  }
  const below =
    (first === "takeOver" && keep !== "none") ||
    (view.holder.kind === "otherTool" && status === ADDON_TEXTS.keptBy(view.holder.tool)) ||
    view.gone;
  return { ...fixed, ...bare, end: status, endBelow: below, room: status, letsGo: false };
}

/** A success the row can let go of its line after: the addon is this application's and settled. */
function settled(view: AddonFolderView, pressed: boolean): boolean {
  if (view.gone || view.checking || view.holder.kind !== "tessary") return false;
  const notice = view.notice?.kind;
  return notice === "installed" || notice === "updated" || (notice === undefined && pressed);
}
