// What the screens show of the application's own update, from the view and
// the restart that failed since the screens were loaded. Pure functions.

import type { MarkState } from "../ui";
import { UPDATE_TEXTS } from "./texts";
import type { UpdateView } from "./views";

export type NoticeState = "restartFailed" | "ready" | "downloading" | "downloadFailed" | "offered";

/** What the notice's button does. */
export type NoticeButton = "restart" | "update" | "none";

/** The Settings tab badge's marks. */
export type TabMark = "waiting" | "needsYou";

export interface UpdateNoticeModel {
  state: NoticeState;
  version: string;
  /** The header's and the start screen's text. */
  line: string;
  /** The Settings row's label. */
  row: string;
  failed: boolean;
  button: NoticeButton;
  /** The button's text; empty without a button. */
  label: string;
  /** The short form, where the notice is narrow. */
  alone: string;
}

/** The notice for the view; null when no update is to be shown. */
export function updateNotice(view: UpdateView | null, failedRestart: string | null): UpdateNoticeModel | null {
  const update = view?.update ?? null;
  if (view === null || update === null) return null;
  const { version } = update;
  const t = UPDATE_TEXTS;
  switch (update.stage) {
    case "ready":
      return failedRestart === version
        ? notice("restartFailed", version, t.couldNotInstall, t.couldNotInstall, true, "restart", t.tryAgain, t.restartAlone)
        : notice("ready", version, t.ready, t.ready, false, "restart", t.restart, t.restartAlone);
    case "downloading":
      return notice("downloading", version, t.downloading(version), t.available(version), false, "none", "", t.downloadingShort);
    case "offered":
      return view.failed
        ? notice(
            "downloadFailed",
            version,
            t.couldNotDownload,
            t.couldNotDownload,
            true,
            "update",
            view.asked ? t.tryAgain : t.update,
            t.updateAlone,
          )
        : notice("offered", version, t.available(version), t.available(version), false, "update", t.update, t.updateAlone);
  }
}

function notice(
  state: NoticeState,
  version: string,
  line: string,
  row: string,
  failed: boolean,
  button: NoticeButton,
  label: string,
  alone: string,
): UpdateNoticeModel {
  return { state, version, line, row, failed, button, label, alone };
}

/** The Settings row's mark. */
export const ROW_MARKS: Record<NoticeState, MarkState> = {
  offered: "waiting",
  downloading: "pending",
  ready: "waiting",
  downloadFailed: "needsYou",
  restartFailed: "needsYou",
};

const TAB_BADGES: Record<NoticeState, TabMark | null> = {
  offered: "waiting",
  downloading: null,
  ready: "waiting",
  downloadFailed: "needsYou",
  restartFailed: "needsYou",
};

/** The Settings tab badge's mark: none while downloading or without an update. */
export function updateBadge(view: UpdateView | null, failedRestart: string | null): TabMark | null {
  const shown = updateNotice(view, failedRestart);
  return shown === null ? null : TAB_BADGES[shown.state];
}
