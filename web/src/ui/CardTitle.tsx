import { Fragment, type ReactNode } from "react";

// The path with a line-break opportunity after every "\" and "/", so a long
// folder path wraps at its separators.
export function breakablePath(path: string): ReactNode {
  const pieces = path.split(/(?<=[\\/])/).filter((piece) => piece !== "");
  return pieces.map((piece, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      {piece}
    </Fragment>
  ));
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
