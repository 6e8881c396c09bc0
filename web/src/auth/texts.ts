// The words of the sign-in screens.

import type { MarkState } from "../ui";
import type { AuthNotice, AuthReason } from "./views";

export const SIGN_IN_HEADING = "Sign in to Tessary";
export const SIGN_IN = "Sign in with your browser";
export const WAITING = "Finish in your browser…";
export const CANCEL = "Cancel";
export const SIGNED_IN = "Signed in";
export const SIGN_OUT = "Sign out";
export const QUIT = "Quit Tessary";
export const FAILED = "Something went wrong.";

/** Why the player is signed out, in words, with the mark shown before them. */
export const NOTICES: Record<AuthNotice, { text: string; mark: MarkState }> = {
  cancelled: { text: "Sign-in was cancelled.", mark: "off" },
  timedOut: { text: "Sign-in timed out.", mark: "off" },
  failed: { text: "Sign-in failed.", mark: "needsYou" },
  unreachable: { text: "Couldn't reach Tessary.", mark: "needsYou" },
  sessionEnded: { text: "You were signed out.", mark: "needsYou" },
  signInEnded: { text: "You were signed out.", mark: "needsYou" },
};

/** Why, beside the notice, when the native side knows a cause the player can act on. */
export const REASONS: Record<AuthReason, string> = {
  noKeyring: "Tessary keeps your sign-in in the system keyring, and none is available.",
};
