// The words of the addon's screens.

export const ADDON_HEADING = "Tessary Keepmark";
export const IGNORE_DATA_FOLDER_HINT =
  "If you use CurseForge or WowUp, tell it to ignore the TessaryKeepmark_Data folder.";

/** The action buttons' labels, idle and busy. */
export const ACTION_LABELS = {
  install: "Install Tessary Keepmark",
  update: "Update now",
  takeOver: "Let Tessary manage it",
} as const;
export const BUSY_LABELS = {
  install: "Installing…",
  update: "Updating…",
  takeOver: "Installing…",
} as const;

export const CHANNEL_LABEL = "Addon updates";
export const CHANNEL_NAMES = { stable: "Stable", beta: "Beta" } as const;
