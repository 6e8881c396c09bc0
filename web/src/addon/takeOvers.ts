import { pathKey } from "../game/paths";

// The folders whose take-over the player pressed while the screens have been
// loaded. Every row shares it, so a row drawn anew still shows the folder as
// taken over once it is this application's.
const pressed = new Set<string>();

export const takeOverPressed = {
  has: (path: string) => pressed.has(pathKey(path)),
  add: (path: string) => void pressed.add(pathKey(path)),
  remove: (path: string) => void pressed.delete(pathKey(path)),
  /** Forgets every press, as a new page would (tests). */
  clear: () => pressed.clear(),
};
