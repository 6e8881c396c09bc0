import { useEffect, useRef, useState, type ReactNode } from "react";

import type { FlavorBuild } from "../game/views";
import { Button } from "../ui";
import { AddonFolderList } from "./AddonFolderList";
import { hasAddonWork, stepHold } from "./rules";
import { ADDON_HEADING, ignoreDataFolderHint, STEP_BUTTONS } from "./texts";
import type { AddonFolderView } from "./views";

export const ADDON_STEP_ID = "addon-step";

export interface AddonStepProps {
  /** Runs once the step may be left. */
  onDone: () => void;
  /** What to show in a gone folder's card, given its path and what to run after a new choice. */
  whenGone: (folder: string, onChanged: () => void) => ReactNode;
  gameName: (game: FlavorBuild) => string;
}

type StepButton = "next" | "skip";

/** The step waits for these folders' installs, after the player pressed this button. */
type Waiting = { button: StepButton; watched: string[] };

/**
 * First-run step 3: the addon installed into the chosen folders. Next and
 * Skip move on at once unless an install runs; then the step waits for it,
 * and stays when it failed.
 */
export function AddonStep({ onDone, whenGone, gameName }: AddonStepProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const done = useRef(onDone);
  done.current = onDone;
  const [hasWork, setHasWork] = useState(false);
  const [waiting, setWaitingState] = useState<Waiting | null>(null);
  const waits = useRef<Waiting | null>(null);
  const latest = useRef<AddonFolderView[]>([]);
  const finished = useRef(false);
  const frame = useRef<number | null>(null);

  const setWaiting = (next: Waiting | null) => {
    waits.current = next;
    setWaitingState(next);
  };

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, []);

  const finish = () => {
    finished.current = true;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      done.current();
    });
  };

  const read = (views: AddonFolderView[]) => {
    latest.current = views;
    setHasWork(hasAddonWork(views));
    const before = waits.current;
    if (before === null || finished.current) return;
    const hold = stepHold(before.watched, views);
    if (hold.outcome === "holds") {
      setWaiting({ button: before.button, watched: hold.watched });
      return;
    }
    setWaiting(null);
    if (hold.outcome === "leaves") finish();
  };

  const press = (button: StepButton) => {
    if (waits.current !== null || finished.current) return;
    const hold = stepHold([], latest.current);
    if (hold.outcome === "holds") {
      setWaiting({ button, watched: hold.watched });
      return;
    }
    finished.current = true;
    done.current();
  };

  const busy = (button: StepButton) => waiting?.button === button || undefined;
  return (
    <section aria-labelledby={ADDON_STEP_ID} data-slot="addon-step" className="grid gap-4">
      <h2 id={ADDON_STEP_ID} ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
        {ADDON_HEADING}
      </h2>
      <p className="text-sm text-muted-foreground">{ignoreDataFolderHint}</p>
      <AddonFolderList
        offersTakeOver
        installIsPrimary
        whenGone={whenGone}
        gameName={gameName}
        onRead={read}
      />
      <div className="flex flex-wrap items-center gap-3">
        <Button variant={hasWork ? "outline" : "default"} size="main" aria-busy={busy("next")} onClick={() => press("next")}>
          {STEP_BUTTONS.next}
        </Button>
        <Button variant="ghost" size="main" aria-busy={busy("skip")} onClick={() => press("skip")}>
          {STEP_BUTTONS.skip}
        </Button>
      </div>
    </section>
  );
}
