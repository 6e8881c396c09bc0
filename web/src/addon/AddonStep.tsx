import { useEffect, useRef, type ReactNode } from "react";

import type { FlavorBuild } from "../game/views";
import { ADDON_HEADING, IGNORE_DATA_FOLDER_HINT } from "./texts";

export const ADDON_STEP_ID = "addon-step";

export interface AddonStepProps {
  /** Runs once the step may be left. */
  onDone: () => void;
  /** What to show in a gone folder's card, given its path and what to run after a new choice. */
  whenGone: (folder: string, onChanged: () => void) => ReactNode;
  gameName: (game: FlavorBuild) => string;
}

/**
 * First-run step 3: installing the addon into the chosen folders. A stand-in
 * of the addon screens' step: it shows its heading and finishes at once.
 */
export function AddonStep({ onDone }: AddonStepProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
    const frame = requestAnimationFrame(() => done.current());
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <section aria-labelledby={ADDON_STEP_ID} data-slot="addon-step" className="grid gap-3">
      <h2 id={ADDON_STEP_ID} ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
        {ADDON_HEADING}
      </h2>
      <p className="text-sm text-muted-foreground">{IGNORE_DATA_FOLDER_HINT}</p>
    </section>
  );
}
