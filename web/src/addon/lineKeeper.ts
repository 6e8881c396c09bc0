import { pathKey } from "../game/paths";

/**
 * Remembers, for the life of a folder list, which folders' rows ever offered
 * an action: such a row keeps the room of its action line, so the list does
 * not jump when the action goes.
 */
export class LineKeeper {
  private readonly kept = new Set<string>();

  /** Whether the folder's row keeps its line, noting that it has an action now when it has. */
  keeps(path: string, hasAction: boolean): boolean {
    const key = pathKey(path);
    if (hasAction) this.kept.add(key);
    return this.kept.has(key);
  }
}
