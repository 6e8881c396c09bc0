// What the core told of this copy, asked once for the whole page: the home
// folder goes to the paths' display, the build folder to the Settings rows.

import { useEffect, useSyncExternalStore } from "react";

import { setHomeFolder } from "../ui";
import { readThisCopy, type ThisCopy } from "./views";

let known: ThisCopy | undefined;
let asking: Promise<ThisCopy> | undefined;
const listeners = new Set<() => void>();

// What a copy that could not be asked shows: the Parts' rows, paths whole.
const UNTOLD: ThisCopy = { fromBuildFolder: false, home: null };

function tell(copy: ThisCopy): ThisCopy {
  known = copy;
  setHomeFolder(copy.home);
  for (const listener of listeners) listener();
  return copy;
}

/** Asks the core once; what it cannot answer is taken as an installed copy's. */
export function loadThisCopy(): Promise<ThisCopy> {
  asking ??= readThisCopy().then(tell, () => tell(UNTOLD));
  return asking;
}

function follow(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** This copy as the core told it, or undefined until it has. */
export function useThisCopy(): ThisCopy | undefined {
  useEffect(() => {
    void loadThisCopy();
  }, []);
  return useSyncExternalStore(follow, () => known);
}

/** Forgets what was told, for tests. */
export function forgetThisCopy(): void {
  known = undefined;
  asking = undefined;
  setHomeFolder(null);
}
