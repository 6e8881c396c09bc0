// The words of the core's own settings on the Settings page.

// The program starts with the desktop session through an autostart entry,
// so the switch speaks of logging in.
export const SETTINGS_TEXTS = {
  startWithWindows: "Start Tessary when you log in",
  // A developer's copy: an entry would start the checkout at every log-in,
  // and only an installed copy can update itself.
  fromBuildFolder: "This copy runs from its build folder, so it neither starts when you log in nor updates itself.",
} as const;
