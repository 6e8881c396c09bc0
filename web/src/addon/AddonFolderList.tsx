import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { followNativeState, type Following } from "../bridge";
import { pathKey, samePath } from "../game/paths";
import type { FlavorBuild } from "../game/views";
import { mergeClasses } from "../lib/classes";
import { focusQuietly, useFocusKeeper } from "../lib/focus";
import { CardHeader } from "../ui";
import { AddonRow } from "./AddonRow";
import { LineKeeper } from "./lineKeeper";
import { folderName, goldFolder, installing, rowAction } from "./rules";
import { FAILED } from "./texts";
import { ADDON_CHANGED, readAddonFolders, type AddonCommand, type AddonFolderView } from "./views";

export interface AddonFolderListProps {
  offersTakeOver: boolean;
  /** Installing is the step's main action: the install and update buttons are large, one of them gold. */
  installIsPrimary?: boolean;
  /** Content under a folder's row. */
  below?: (folder: string) => ReactNode;
  /** What to show in a gone folder's row, given its path and what to run after a new choice. */
  whenGone?: (folder: string, onChanged: () => void) => ReactNode;
  /** Shown when no folder is chosen. */
  empty?: ReactNode;
  /** Receives every new list of views. */
  onRead?: (views: AddonFolderView[]) => void;
  gameName: (game: FlavorBuild) => string;
}

/**
 * One card per chosen Sempral folder with its addon row, following
 * "addon-changed". A failed reading or action says so under the cards, which
 * keep what they showed.
 */
export function AddonFolderList({
  offersTakeOver,
  installIsPrimary = false,
  below,
  whenGone,
  empty,
  onRead,
  gameName,
}: AddonFolderListProps) {
  const [views, setViews] = useState<AddonFolderView[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [chosenRead, setChosenRead] = useState(0);
  const cards = useRef(new Map<string, HTMLElement>());
  const rememberFocus = useFocusKeeper(cards.current, views);
  const lines = useRef(new LineKeeper());
  const lastGold = useRef<string | null>(null);
  const following = useRef<Following<AddonFolderView[]> | null>(null);
  const mounted = useRef(true);
  const reader = useRef(onRead);
  reader.current = onRead;

  useEffect(() => {
    mounted.current = true;
    const follow = followNativeState(
      ADDON_CHANGED,
      readAddonFolders,
      (list) => {
        rememberFocus();
        setViews(list);
        setFailed(false);
        reader.current?.(list);
      },
      () => setFailed(true),
    );
    following.current = follow;
    return () => {
      mounted.current = false;
      following.current = null;
      follow();
    };
  }, [rememberFocus]);

  // After a gone folder was chosen again, the first card of the list read
  // after it takes the focus.
  useLayoutEffect(() => {
    if (chosenRead === 0 || views === null || views.length === 0) return;
    const first = cards.current.get(pathKey(views[0]!.path));
    if (first !== undefined) focusQuietly(first);
    // Only the read after the new choice moves the focus.
  }, [chosenRead]);

  const gold = views !== null && installIsPrimary ? goldFolder(views, lastGold.current) : null;
  useLayoutEffect(() => {
    lastGold.current = gold;
  });

  const chosen = () => {
    following.current?.read().then(
      () => mounted.current && setChosenRead((count) => count + 1),
      () => {},
    );
  };

  const run = (command: AddonCommand, path: string) => {
    // A success changes nothing here: its "addon-changed" brings the new views.
    command(path).catch(() => mounted.current && setFailed(true));
  };

  const failure = failed && (
    <p role="alert" className="text-sm">
      {FAILED}
    </p>
  );
  if (views === null || views.length === 0) {
    const shown = views === null ? null : (empty ?? null);
    if (shown === null && !failed) return null;
    return (
      <div data-slot="addon-folder-list" className="grid gap-3">
        {shown}
        {failure}
      </div>
    );
  }
  return (
    <div data-slot="addon-folder-list" className="grid gap-3">
      <ul className="grid gap-3">
        {views.map((view) => {
          const key = pathKey(view.path);
          return (
            <li
              key={view.path}
              ref={(element) => {
                if (element === null) cards.current.delete(key);
                else cards.current.set(key, element);
              }}
              tabIndex={-1}
              aria-label={view.path}
              data-busy={installing(view) || undefined}
              className={mergeClasses(
                "card min-w-0 outline-none focus-visible:focus-halo",
                installing(view) && "border-primary",
              )}
            >
              <CardHeader
                name={folderName(view.path)}
                game={view.game === null ? undefined : gameName(view.game)}
                path={view.path}
              />
              <div className="card-rows border-t border-row-line p-1">
                <AddonRow
                  as="div"
                  folder={view}
                  offersTakeOver={offersTakeOver}
                  gold={gold !== null && samePath(gold, view.path)}
                  main={installIsPrimary}
                  keepsLine={lines.current.keeps(view.path, rowAction(view, offersTakeOver) !== "none")}
                  choosesGone={whenGone !== undefined}
                  onAct={(command) => run(command, view.path)}
                >
                  {view.gone && whenGone?.(view.path, chosen)}
                  {below?.(view.path)}
                </AddonRow>
              </div>
            </li>
          );
        })}
      </ul>
      {failure}
    </div>
  );
}
