// The sign-in as the screens read it, and one wrapper per command. The
// wrappers add nothing to the call: no retry, no caching, no change to the
// answer.

import { callCommand, listenTo, type Unlisten } from "../bridge";

/** Why the player is signed out. */
export type AuthNotice = "cancelled" | "timedOut" | "failed" | "unreachable" | "sessionEnded" | "signInEnded";

/** What the native side can say beside a notice about its cause. */
export type AuthReason = "noKeyring";

/** The sign-in's state without its number. */
export type AuthStatus =
  | { status: "signedOut"; notice: AuthNotice | null; reason?: AuthReason }
  | { status: "signingIn" }
  | { status: "signedIn"; displayName: string | null };

/** The sign-in's state as one view; a higher number shows a newer state. */
export type AuthView = AuthStatus & { number: number };

export const readAuthState = () => callCommand<AuthView>("auth_state");

/** Starts the browser sign-in; settles only when the attempt has ended. */
export const signIn = () => callCommand<AuthStatus>("auth_sign_in");

export const cancelSignIn = () => callCommand<null>("auth_cancel_sign_in");

export const signOut = () => callCommand<AuthStatus>("auth_sign_out");

export const AUTH_CHANGED = "auth-changed";

/** Hears every "auth-changed", handing over the view it carries. */
export const listenAuthChanged = (handler: (view: AuthView) => void): Promise<Unlisten> =>
  listenTo<AuthView>(AUTH_CHANGED, ({ payload }) => handler(payload));
