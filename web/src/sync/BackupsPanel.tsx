import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { MessageLine } from "../game/parts";
import { scrollDeltaIntoView } from "../lib/scroll";
import { Button } from "../ui";
import { BACKUPS_DELETED, CANCEL, DELETE, DELETE_BACKUPS, DELETE_BACKUPS_QUESTION, FAILED } from "./texts";
import { deleteBackups } from "./views";

/** The Settings panel "Backups": deletes every backup of the saved data, once confirmed. */
export function BackupsPanel() {
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const group = useRef<HTMLDivElement>(null);
  // The opener takes the focus back once the confirmation has gone and the
  // opener can take it again.
  const refocus = useRef(false);
  const question = useId();

  useLayoutEffect(() => {
    if (confirming) {
      const distance = group.current === null ? 0 : scrollDeltaIntoView([group.current]);
      if (distance !== 0) window.scrollBy({ top: distance, behavior: "instant" });
      cancel.current?.focus({ preventScroll: true });
    } else if (refocus.current) {
      refocus.current = false;
      opener.current?.focus({ preventScroll: true });
    }
  }, [confirming]);

  const close = () => {
    refocus.current = true;
    setConfirming(false);
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await deleteBackups();
      setResult(BACKUPS_DELETED);
    } catch {
      setResult(FAILED);
    }
    setDeleting(false);
    close();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && confirming && !deleting) close();
  };

  return (
    <div data-slot="backups-panel" className="grid justify-items-start gap-3" onKeyDown={onKeyDown}>
      <Button
        ref={opener}
        variant="outline"
        disabled={confirming}
        onClick={() => {
          setResult(null);
          setConfirming(true);
        }}
      >
        {DELETE_BACKUPS}
      </Button>
      {confirming && (
        <div ref={group} role="group" aria-labelledby={question} className="card grid gap-3 p-4">
          <p id={question} className="text-sm">
            {DELETE_BACKUPS_QUESTION}
          </p>
          <div className="flex flex-wrap gap-3">
            <Button variant="destructive" disabled={deleting} onClick={() => void remove()}>
              {DELETE}
            </Button>
            <Button ref={cancel} variant="outline" disabled={deleting} onClick={close}>
              {CANCEL}
            </Button>
          </div>
        </div>
      )}
      <MessageLine>{result}</MessageLine>
    </div>
  );
}
