import type { ReactNode } from "react";

import { useNativeState } from "../bridge";
import type { FlavorBuild } from "../game/views";
import { lastPathPart } from "../game/paths";
import { CardHeader } from "../ui";
import { AddonRow } from "./AddonRow";
import { ADDON_CHANGED, readAddonFolders, type AddonFolderView } from "./views";

export interface AddonFolderListProps {
  offersTakeOver: boolean;
  installIsPrimary?: boolean;
  /** Content under a folder's row. */
  below?: (folder: string) => ReactNode;
  /** What to show in a gone folder's row, given its path and what to run after a new choice. */
  whenGone?: (folder: string, onChanged: () => void) => ReactNode;
  /** Shown when no folder is chosen. */
  empty?: ReactNode;
  onRead?: (views: AddonFolderView[]) => void;
  gameName: (game: FlavorBuild) => string;
}

/**
 * One card per chosen Sempral folder with its addon row, read when shown and
 * again on every "addon-changed". A stand-in of the addon screens' list: the
 * cards and rows without their failure line, focus keeper or kept room.
 */
export function AddonFolderList({ offersTakeOver, empty, gameName }: AddonFolderListProps) {
  const { value: views } = useNativeState(ADDON_CHANGED, readAddonFolders);
  if (views === undefined) return null;
  if (views.length === 0) return <>{empty ?? null}</>;
  return (
    <ul data-slot="addon-folder-list" className="grid gap-3">
      {views.map((view) => (
        <li key={view.path} tabIndex={-1} aria-label={view.path} className="card min-w-0 outline-none">
          <CardHeader
            name={lastPathPart(view.path)}
            game={view.game === null ? undefined : gameName(view.game)}
            path={view.path}
          />
          <div className="card-rows border-t border-row-line p-1">
            <AddonRow
              as="div"
              folder={view}
              offersTakeOver={offersTakeOver}
              keepsLine={false}
              onAct={(command) => void command(view.path).catch(() => {})}
            />
          </div>
        </li>
      ))}
    </ul>
  );
}
