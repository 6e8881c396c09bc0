// How the screens read one folder's addon view: its state mark, the action
// its row offers and whether it offers to take the addon over from another
// tool. Pure functions of the view; what a screen remembers between two
// readings is handed in.

import type { AddonFolderView } from "./views";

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

export function busyAction(view: AddonFolderView): BusyAction {
  if (!view.busy) return "none";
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
