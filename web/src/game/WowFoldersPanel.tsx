import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { breakablePath, Spinner, StateMark } from "../ui";
import { flavorLabel } from "./flavor";
import { FoldersPanelModel } from "./panelModel";
import { ActionButton, ChoiceRow, FolderGroup, MessageLine } from "./parts";
import { lastPathPart, samePath } from "./paths";
import { findOutcome, folderGroups, missingFolderRows } from "./rules";
import {
  CHOOSE_FOLDER,
  FIND_AGAIN,
  FINDING,
  GONE_ONE,
  GONE_SEVERAL,
  LEGEND,
  NO_SEMPRAL,
  NO_WOW,
  NOT_FOUND,
} from "./texts";

/**
 * The Settings page's World of Warcraft panel: the Sempral folders found,
 * ticked when chosen, the chosen ones that are gone, and ways to find or pick
 * World of Warcraft again. onChanged runs after every stored change; onDrawn
 * once, when the first load has ended and its result is drawn.
 */
export function WowFoldersPanel({ onChanged, onDrawn }: { onChanged: () => void; onDrawn: () => void }) {
  const callbacks = useRef({ onChanged, onDrawn });
  callbacks.current = { onChanged, onDrawn };
  const [model] = useState(() => new FoldersPanelModel({ changed: () => callbacks.current.onChanged() }));
  const state = useSyncExternalStore(model.subscribe, model.snapshot);
  const drawn = useRef(false);

  useEffect(() => {
    void model.load();
  }, [model]);

  useEffect(() => {
    if (state.loading || drawn.current) return;
    drawn.current = true;
    callbacks.current.onDrawn();
  }, [state.loading]);

  const { view, shown, loading } = state;
  const outcome = view === null ? null : findOutcome(view);
  const missing = view === null ? [] : missingFolderRows(state.missing, view, shown);
  const isShown = (path: string) => shown.some((entry) => samePath(entry, path));
  const missingTicked = missing.some(isShown);
  const fallback = outcome === "noWow" ? NO_WOW : outcome === "noSempral" ? NO_SEMPRAL : null;

  return (
    <div data-slot="wow-folders-panel" className="grid gap-4">
      {view !== null && (outcome === "found" || missing.length > 0) && (
        <fieldset className="grid min-w-0 gap-4">
          <legend className="mb-2 text-sm font-semibold">{LEGEND}</legend>
          {folderGroups(view).map((wow, index) => (
            <FolderGroup key={index} level={4} id={`settings-wow-folder-${index}`} heading={breakablePath(wow.path)}>
              {wow.sempralFolders.map((folder) => (
                <ChoiceRow
                  key={folder.path}
                  title={flavorLabel(folder)}
                  detail={folder.name}
                  checked={isShown(folder.path)}
                  onChange={(on) => model.tick(folder.path, on)}
                />
              ))}
            </FolderGroup>
          ))}
          {missing.length > 0 && (
            <FolderGroup
              id="settings-wow-folder-missing"
              level={4}
              needsYou={missingTicked}
              heading={
                <span className="flex items-start gap-2">
                  <StateMark state={missingTicked ? "needsYou" : "off"} className="mt-0.5" />
                  <span className="grid gap-0.5">
                    <span
                      className={
                        missingTicked ? "text-sm font-bold text-destructive" : "text-sm font-bold text-foreground"
                      }
                    >
                      {NOT_FOUND}
                    </span>
                    {missingTicked && (
                      <span className="text-xs font-semibold text-muted-foreground">
                        {missing.length === 1 ? GONE_ONE : GONE_SEVERAL}
                      </span>
                    )}
                  </span>
                </span>
              }
            >
              {missing.map((path) => (
                <ChoiceRow
                  key={path}
                  title={lastPathPart(path)}
                  detail={breakablePath(path)}
                  checked={isShown(path)}
                  onChange={(on) => model.tick(path, on)}
                />
              ))}
            </FolderGroup>
          )}
        </fieldset>
      )}

      <div className="flex flex-wrap items-center gap-3">
        <ActionButton variant="outline" busy={state.picking} onClick={() => void model.pick()}>
          {CHOOSE_FOLDER}
        </ActionButton>
        <ActionButton variant="outline" inactive={loading} onClick={() => void model.load()}>
          {FIND_AGAIN}
        </ActionButton>
        {loading && (
          <span className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner className="text-primary forced-colors:text-[Highlight]" />
            {FINDING}
          </span>
        )}
      </div>

      <MessageLine hidden={loading && !state.messageInLoad}>{state.message ?? fallback}</MessageLine>
    </div>
  );
}
