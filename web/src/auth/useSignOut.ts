import { useCallback, useState } from "react";

import { signOut } from "./views";

/**
 * Signing out for the account menu and the Settings page: `leave` signs out
 * (the feed brings the new view) and raises `failed` when that fails; `clear`
 * lowers it.
 */
export function useSignOut(): { failed: boolean; leave: () => void; clear: () => void } {
  const [failed, setFailed] = useState(false);
  const leave = useCallback(() => {
    setFailed(false);
    signOut().catch(() => setFailed(true));
  }, []);
  const clear = useCallback(() => setFailed(false), []);
  return { failed, leave, clear };
}
