import { useEffect, useRef, useState } from "react";

import { breakablePath, Spinner } from "../ui";
import { flavorLabel } from "./flavor";
import { ActionButton, ChoiceRow, FolderGroup, MessageLine } from "./parts";
import { samePath } from "./paths";
import { findOutcome, folderGroups } from "./rules";
import {
  CHOOSE_FOLDER,
  FAILED,
  FIND_HEADING,
  FINDING,
  LEGEND,
  NEXT,
  NO_SEMPRAL,
  NO_WOW,
  NOT_WOW,
  SKIP,
  added,
} from "./texts";
import { chooseFolders, findGame, pickFolder, type FindView } from "./views";

export const FIND_HEADING_ID = "find-the-game";

/**
 * First-run step: finds World of Warcraft, lets the player tick the Sempral
 * folders to sync (all ticked at first), and stores the choice. onDone runs
 * once the choice is stored; the step then stays busy while its host moves on.
 */
export function FindStep({ onDone }: { onDone: () => void }) {
  const [view, setView] = useState<FindView | null>(null);
  const [firstFindEnded, setFirstFindEnded] = useState(false);
  // The action under way, if any; the step is busy while there is one.
  const [action, setAction] = useState<"next" | "pick" | "skip" | null>(null);
  const busy = action !== null;
  const [message, setMessage] = useState<string | null>(null);
  // Only the unticked paths are remembered, by their exact text, so that they
  // stay unticked when a pick replaces the view.
  const [unticked, setUnticked] = useState<ReadonlySet<string>>(new Set());
  const heading = useRef<HTMLHeadingElement>(null);
  const working = useRef(false);
  const shown = useRef<FindView | null>(null);
  shown.current = view;

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
    findGame().then(
      (found) => {
        setView(found);
        setFirstFindEnded(true);
      },
      () => {
        setMessage(FAILED);
        setFirstFindEnded(true);
      },
    );
  }, []);

  const begin = (started: "next" | "pick" | "skip") => {
    if (working.current) return false;
    working.current = true;
    setAction(started);
    setMessage(null);
    return true;
  };
  const end = () => {
    working.current = false;
    setAction(null);
  };

  const pick = async () => {
    if (!begin("pick")) return;
    try {
      const picked = await pickFolder();
      if (picked.outcome === "found") {
        const listed = shown.current?.wowFolders.some((wow) => samePath(wow.path, picked.wowFolder)) ?? false;
        if (!listed) setMessage(added(picked.wowFolder));
        setView(picked.found);
      } else if (picked.outcome === "notWow") {
        setMessage(NOT_WOW);
      }
    } catch {
      setMessage(FAILED);
    }
    end();
  };

  const choose = async (started: "next" | "skip", folders: string[]) => {
    if (!begin(started)) return;
    try {
      await chooseFolders(folders);
    } catch {
      setMessage(FAILED);
      end();
      return;
    }
    onDone();
  };

  const outcome = view === null ? null : findOutcome(view);
  const groups = view === null ? [] : folderGroups(view);
  const ticked = groups
    .flatMap((wow) => wow.sempralFolders.map((folder) => folder.path))
    .filter((path) => !unticked.has(path));
  const tick = (path: string, on: boolean) =>
    setUnticked((before) => {
      const after = new Set(before);
      if (on) after.delete(path);
      else after.add(path);
      return after;
    });
  const pickLeads = outcome !== null && outcome !== "found";

  return (
    <div data-slot="find-step" className="grid gap-3">
      <div className="grid gap-1">
        <h2 id={FIND_HEADING_ID} ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
          {FIND_HEADING}
        </h2>
        <p role="status" className="flex min-h-5 items-center gap-2 text-sm text-muted-foreground">
          {!firstFindEnded ? (
            <>
              <Spinner className="text-primary forced-colors:text-[Highlight]" />
              {FINDING}
            </>
          ) : outcome === "noWow" ? (
            NO_WOW
          ) : outcome === "noSempral" ? (
            NO_SEMPRAL
          ) : null}
        </p>
      </div>

      {outcome === "found" && (
        <fieldset disabled={busy} className="min-w-0">
          <legend className="mb-2 text-sm font-semibold">{LEGEND}</legend>
          <div
            data-slot="folder-scroller"
            className="grid max-h-[max(7.5rem,calc(100vh-19.5rem))] gap-4 overflow-y-auto overscroll-contain"
          >
            {groups.map((wow, index) => (
              <FolderGroup key={index} level={3} id={`wow-folder-${index}`} heading={breakablePath(wow.path)}>
                {wow.sempralFolders.map((folder) => (
                  <ChoiceRow
                    key={folder.path}
                    title={flavorLabel(folder)}
                    detail={folder.name}
                    checked={!unticked.has(folder.path)}
                    onChange={(on) => tick(folder.path, on)}
                  />
                ))}
              </FolderGroup>
            ))}
          </div>
        </fieldset>
      )}

      <div className="flex flex-wrap items-center gap-3">
        {outcome === "found" && (
          <ActionButton
            size="main"
            inactive={busy || ticked.length === 0}
            busy={action === "next"}
            onClick={() => void choose("next", ticked)}
          >
            {NEXT}
          </ActionButton>
        )}
        <ActionButton
          variant={pickLeads ? "default" : "outline"}
          size={pickLeads ? "main" : "default"}
          inactive={!firstFindEnded}
          busy={action === "pick"}
          onClick={() => void pick()}
        >
          {CHOOSE_FOLDER}
        </ActionButton>
        <ActionButton variant="ghost" inactive={busy} busy={action === "skip"} onClick={() => void choose("skip", [])}>
          {SKIP}
        </ActionButton>
      </div>

      <MessageLine>{message}</MessageLine>
    </div>
  );
}
