// The words of the core's own settings on the Settings page.

// The program starts with the desktop session through an autostart entry,
// so the switch speaks of logging in.
export const SETTINGS_TEXTS = {
  startWithWindows: "Start Tessary when you log in",
} as const;
