// The words of self-update's screens.

export const UPDATE_TEXTS = {
  couldNotInstall: "Couldn't install the update.",
  ready: "Update ready.",
  downloading: (version: string) => `Downloading Tessary ${version}…`,
  available: (version: string) => `Tessary ${version} is available.`,
  couldNotDownload: "Couldn't download the update.",
  restart: "Restart",
  update: "Update",
  tryAgain: "Try again",
  downloadingShort: "Downloading…",
  restartAlone: "Restart Tessary",
  updateAlone: "Update Tessary",
  updateAutomatically: "Update Tessary automatically",
} as const;

/** The four labels the Settings row's button can show, which all keep their room in it. */
export const ROW_BUTTON_LABELS = [
  UPDATE_TEXTS.update,
  UPDATE_TEXTS.restart,
  UPDATE_TEXTS.tryAgain,
  UPDATE_TEXTS.downloadingShort,
] as const;
