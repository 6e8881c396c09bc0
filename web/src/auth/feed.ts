// The newest sign-in view, from the read of `auth_state` and every
// "auth-changed". Unlike the other native state, the view comes with the
// event and carries its own number, so the read is sent right after the
// listening starts (the bridge serves the page's calls in the order sent, so
// the listening stands natively before the read is answered) and each view is
// taken only when it is newer than the last one taken.

import { useEffect, useState } from "react";

import type { Unlisten } from "../bridge";
import { listenAuthChanged, readAuthState, type AuthView } from "./views";

/** "loading" until a view is known; "failed" when the first read failed and no event came. */
export type AuthFeed = "loading" | "failed" | AuthView;

/** Where the views come from: the read and the event. */
export interface AuthSource {
  read(): Promise<AuthView>;
  listen(handler: (view: AuthView) => void): Promise<Unlisten>;
}

const NATIVE: AuthSource = { read: readAuthState, listen: listenAuthChanged };

/** Accepts a view only when its number is higher than that of every view accepted before. */
export function newerViewFilter(): (view: AuthView) => boolean {
  let highest = -Infinity;
  return (view) => {
    if (!(view.number > highest)) return false;
    highest = view.number;
    return true;
  };
}

/** Follows the sign-in, handing every newer view to set. Answers the clean-up. */
export function subscribeAuthView(source: AuthSource, set: (value: AuthFeed) => void): () => void {
  let alive = true;
  // An event counts as seen even when the filter drops it: the read's failure
  // must then not turn the value into "failed".
  let eventSeen = false;
  const accept = newerViewFilter();
  let unlisten: Unlisten | null = null;

  source
    .listen((view) => {
      eventSeen = true;
      if (alive && accept(view)) set(view);
    })
    .then(
      (stop) => {
        if (alive) unlisten = stop;
        else stop();
      },
      // A refused listening leaves the feed without live updates.
      () => {},
    );
  source.read().then(
    (view) => {
      if (alive && accept(view)) set(view);
    },
    () => {
      if (alive && !eventSeen) set("failed");
    },
  );

  return () => {
    alive = false;
    unlisten?.();
  };
}

/** The sign-in view for the component that uses it, kept newest while it is shown. */
export function useAuthView(): AuthFeed {
  const [value, setValue] = useState<AuthFeed>("loading");
  useEffect(() => subscribeAuthView(NATIVE, setValue), []);
  return value;
}
