// The words of the screens' frame: the splash, the header's tabs, the step
// indicator and the Settings page.

import type { Page } from "./root";

export const FAILED = "Something went wrong.";

/**
 * A setting that could not be saved, naming the cause the native side gave
 * ("No space left on device"); without one, FAILED.
 */
export function notSaved(cause: string | null): string {
  const said = plainCause(cause ?? "");
  return said === "" ? FAILED : `Couldn't save this: ${said}.`;
}

/** A native error text as the player reads it: no error number, no closing full stop. */
export function plainCause(cause: string): string {
  // The system's error number means nothing to the player.
  return cause
    .trim()
    .replace(/\s*\(os error \d+\)$/u, "")
    .replace(/\.+$/u, "");
}
export const PRODUCT = "Tessary";

export const pageLabels: Record<Page, string> & { step: (step: number, count: number) => string } = {
  status: "Status",
  settings: "Settings",
  step: (step, count) => `Step ${step} of ${count}`,
};

/** The Settings page's panels: each id is also its title's id, which labels it. */
export const PANELS = {
  account: { id: "settings-account", title: "Account" },
  wow: { id: "settings-wow", title: "World of Warcraft" },
  addon: { id: "settings-addon", title: "Tessary Keepmark" },
  accounts: { id: "settings-accounts", title: "Your WoW accounts" },
  app: { id: "settings-app", title: "Tessary" },
  backups: { id: "settings-backups", title: "Backups" },
  credits: { id: "settings-credits", title: "Credits" },
} as const;

export const CREDITS = [
  "World of Warcraft artwork is © Blizzard Entertainment.",
  "Class, spec and ability icons come from render.worldofwarcraft.com.",
  "Tessary isn't made by or tied to Blizzard.",
].join(" ");
