import type { ReactNode } from "react";

import { Button, Row } from "../ui";
import { addonMark, busyAction, rowAction } from "./rules";
import { ACTION_LABELS, ADDON_HEADING, BUSY_LABELS } from "./texts";
import { installAddon, type AddonCommand, type AddonFolderView } from "./views";

export interface AddonRowProps {
  folder: AddonFolderView;
  offersTakeOver: boolean;
  /** The folder's button is the one the player is led to. */
  gold?: boolean;
  /** The action button takes the main size. */
  main?: boolean;
  /** The row keeps the room of its action line once it has had one. */
  keepsLine: boolean;
  /** A gone folder's row offers to choose where it is now. */
  choosesGone?: boolean;
  id?: string;
  as?: "li" | "div";
  /** Runs a command for the folder. */
  onAct: (command: AddonCommand) => void;
  children?: ReactNode;
}

/**
 * One folder's addon row: its mark, the version kept there and the action it
 * offers. A plain stand-in of the addon screens' row, with the properties the
 * full one takes; it shows no notices and keeps no room of earlier states.
 */
export function AddonRow({ folder, offersTakeOver, id, as, onAct, children }: AddonRowProps) {
  const action = rowAction(folder, offersTakeOver);
  const busy = busyAction(folder);
  const shown =
    action === "busy" && busy !== "none"
      ? { label: BUSY_LABELS[busy], busy: true }
      : action === "install" || action === "update" || action === "takeOver"
        ? { label: ACTION_LABELS[action], busy: false }
        : action === "manage" || action === "retrying"
          ? { label: ACTION_LABELS.takeOver, busy: false }
          : null;
  return (
    <Row id={id} as={as} state={addonMark(folder)} label={ADDON_HEADING} value={folder.version ?? ""}>
      {shown !== null && (
        <div className="flex flex-wrap gap-2">
          <Button
            variant="secondary"
            aria-busy={shown.busy || undefined}
            disabled={shown.busy || action === "retrying"}
            onClick={() => onAct(installAddon)}
          >
            {shown.label}
          </Button>
        </div>
      )}
      {children}
    </Row>
  );
}
