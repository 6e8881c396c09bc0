// The words of the addon's screens.

export { FAILED } from "../texts";

/** The other addon manager's name as the texts say it; "another tool" when none is named. */
export type ToolName = "CurseForge" | "WowUp" | null;

const toolText = (tool: ToolName) => tool ?? "another tool";

export const ADDON_TEXTS = {
  heading: "Tessary Keepmark",
  install: "Install Tessary Keepmark",
  installing: "Installing…",
  updating: "Updating…",
  takeOver: "Let Tessary manage it",
  keep: (tool: ToolName) => (tool === null ? "Keep it as is" : `Keep ${tool}`),
  managedBy: (tool: ToolName) => `Managed by ${toolText(tool)}. Let Tessary keep it up to date instead?`,
  keptBy: (tool: ToolName) => `Managed by ${toolText(tool)}`,
  tookOver: "Managed by Tessary",
  switchFailed: "Couldn't switch to Tessary yet.",
  notInstalled: "Not installed",
  gone: "This folder is gone. Choose where it is now.",
  goneInSettings: "This folder is gone. Choose where it is now under World of Warcraft.",
  tryFromSettings: "Try again from Settings.",
  loadsNext: "It loads at your next /reload or login.",
  updateNow: "Update now",
  askBeforeUpdating: "Ask before updating the addon",
} as const;

export const ADDON_HEADING = ADDON_TEXTS.heading;

/** Shown first in the Settings page's addon panel and in the addon step. */
export const ignoreDataFolderHint = "If you use CurseForge or WowUp, tell it to ignore the TessaryKeepmark_Data folder.";

/** The action buttons' labels, idle and busy. */
export const ACTION_LABELS = {
  install: ADDON_TEXTS.install,
  update: ADDON_TEXTS.updateNow,
  takeOver: ADDON_TEXTS.takeOver,
} as const;
export const BUSY_LABELS = {
  install: ADDON_TEXTS.installing,
  update: ADDON_TEXTS.updating,
  takeOver: ADDON_TEXTS.installing,
} as const;

export const CHANNEL_LABEL = "Addon updates";
export const CHANNEL_NAMES = { stable: "Stable", beta: "Beta" } as const;
export const CHANNEL_NOTE = "Beta gets new builds first and may break";

/** The notices' sentences. */
export const NOTICE_TEXTS = {
  installFailed: "Couldn't install. Nothing changed.",
  updateFailed: (version: string) => `Couldn't update. ${version} is still here. Trying again later.`,
  checksumFailed: "The download came through broken. Nothing changed. Trying again later.",
  notPutBack: "Couldn't update. Trying again later.",
  takeOverFailed: `${ADDON_TEXTS.switchFailed} Trying again later.`,
  installed: (version: string) => `Installed ${version}. ${ADDON_TEXTS.loadsNext}`,
  updated: (version: string, older: boolean, wowRunning: boolean) =>
    `${older ? "Changed" : "Updated"} to ${version}${wowRunning ? `. ${ADDON_TEXTS.loadsNext}` : " while WoW was closed"}`,
  offered: (version: string) => `${version} available`,
} as const;

/** The addon step's buttons. */
export const STEP_BUTTONS = { next: "Next", skip: "Skip" } as const;
