import { Fragment, useSyncExternalStore, type ReactNode } from "react";

// The player's home folder, once the core has told it. Paths under it are
// shown from "~", so the part that tells folders apart fits on a card. Only
// what is seen changes: assistive technology still reads the whole path, and
// every value sent back to the core is the path itself.
let homeFolder: string | null = null;
const homeListeners = new Set<() => void>();

export function setHomeFolder(folder: string | null): void {
  const trimmed = folder?.replace(/\/+$/, "") ?? "";
  const next = trimmed.startsWith("/") ? trimmed : null;
  if (next === homeFolder) return;
  homeFolder = next;
  for (const listener of homeListeners) listener();
}

function followHomeFolder(listener: () => void): () => void {
  homeListeners.add(listener);
  return () => homeListeners.delete(listener);
}

/** The home folder that path lies in (or is), or null. */
export function homeOf(path: string, home: string | null): string | null {
  if (home === null) return null;
  return path === home || path.startsWith(home + "/") ? home : null;
}

// The pieces of path with a line-break opportunity after every "\" and "/".
function breakAtSeparators(path: string): ReactNode {
  const pieces = path.split(/(?<=[\\/])/).filter((piece) => piece !== "");
  return pieces.map((piece, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      {piece}
    </Fragment>
  ));
}

function ShownPath({ path }: { path: string }) {
  const home = homeOf(path, useSyncExternalStore(followHomeFolder, () => homeFolder));
  if (home === null) return breakAtSeparators(path);
  return (
    <>
      <span aria-hidden="true">~</span>
      <span className="sr-only">{home}</span>
      {breakAtSeparators(path.slice(home.length))}
    </>
  );
}

// The path with a line-break opportunity after every "\" and "/", so a long
// folder path wraps at its separators; under the player's home it shows from "~".
export function breakablePath(path: string): ReactNode {
  return <ShownPath path={path} />;
}

// A folder card's title: the game's label over the folder's name, or the
// name alone.
export function CardTitle({ name, game }: { name: ReactNode; game?: ReactNode }) {
  return (
    <div data-slot="card-title" className="grid grid-cols-1">
      <span className="text-base leading-snug font-extrabold wrap-anywhere">{game ?? name}</span>
      {game !== undefined && (
        <span className="text-[0.8125rem] leading-snug font-bold text-muted-foreground wrap-anywhere">{name}</span>
      )}
    </div>
  );
}

export function CardHeader({ name, game, path }: { name: ReactNode; game?: ReactNode; path: string }) {
  return (
    <div data-slot="card-header" className="grid gap-1.5 px-4 pt-3.5 pb-3">
      <CardTitle name={name} game={game} />
      <span className="text-xs font-semibold text-muted-foreground wrap-anywhere">{breakablePath(path)}</span>
    </div>
  );
}
