import { useRef, useState } from "react";

import { ActionButton, MessageLine } from "./parts";
import { replaceGoneFolders } from "./rules";
import { FAILED, CHOOSE_FOLDER, NO_SEMPRAL, NOT_WOW } from "./texts";
import { chooseFolders, pickFolder, readChosenFolders } from "./views";

/**
 * Shown in the card of a chosen Sempral folder that has gone: the player
 * picks the World of Warcraft folder where it is now, and its Sempral folders
 * take the gone folder's place among the chosen. onChanged runs once stored.
 */
export function GoneFolderChooser({ goneFolder, onChanged }: { goneFolder: string; onChanged: () => void }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const working = useRef(false);

  const choose = async () => {
    if (working.current) return;
    working.current = true;
    setBusy(true);
    setMessage(null);
    try {
      const picked = await pickFolder();
      if (picked.outcome === "notWow") {
        setMessage(NOT_WOW);
      } else if (picked.outcome === "found") {
        const chosen = (await readChosenFolders()) ?? [];
        const replaced = replaceGoneFolders(chosen, goneFolder, picked.found, picked.wowFolder);
        if (replaced === null) {
          setMessage(NO_SEMPRAL);
        } else {
          await chooseFolders(replaced);
          onChanged();
        }
      }
    } catch {
      setMessage(FAILED);
    }
    working.current = false;
    setBusy(false);
  };

  return (
    <div data-slot="gone-folder-chooser" className="grid justify-items-start gap-1">
      <ActionButton variant="secondary" busy={busy} onClick={() => void choose()}>
        {CHOOSE_FOLDER}
      </ActionButton>
      <MessageLine>{message}</MessageLine>
    </div>
  );
}
