// The sign-in's screens: the feed of the sign-in view, the sign-in panel, the
// header's account menu and the Settings page's sign-out.

export { AccountMenu } from "./AccountMenu";
export { AccountSettings } from "./AccountSettings";
export { newerViewFilter, subscribeAuthView, useAuthView, type AuthFeed, type AuthSource } from "./feed";
export { SIGN_IN_HEADING_ID, SignInPanel } from "./SignInPanel";
export { useSignOut } from "./useSignOut";
export {
  AUTH_CHANGED,
  cancelSignIn,
  listenAuthChanged,
  readAuthState,
  signIn,
  signOut,
  type AuthNotice,
  type AuthStatus,
  type AuthView,
} from "./views";
