import { Check, Copy } from "lucide-react";
import { useEffect, useId, useRef } from "react";

import { mergeClasses } from "../lib/classes";
import { chipGone, markCopied, useReadyChip } from "./copyRecord";
import { READY_TO_PASTE } from "./texts";

/**
 * An in-game command the player can copy with one press. After a copy the
 * chip says "Ready to paste" for a moment, in the same room: it always
 * reserves the wider of the command and those words, so nothing around it
 * moves.
 */
export function CopyChip({ command, className }: { command: string; className?: string }) {
  const id = useId();
  const ready = useReadyChip();
  const shows = ready?.id === id;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      chipGone(id);
    };
  }, [id]);

  const copy = () => {
    // No clipboard, or a refused write: the chip simply stays as it is.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(command))
      .then(
        () => mounted.current && markCopied(id),
        () => {},
      );
  };

  return (
    <button
      type="button"
      aria-label={command}
      data-slot="copy-chip"
      data-ready={shows ? "" : undefined}
      onClick={copy}
      className={mergeClasses(
        "inline-flex rounded-full align-middle outline-none focus-visible:focus-halo",
        "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-solid",
        "forced-colors:focus-visible:outline-[Highlight] forced-colors:focus-visible:shadow-none",
        className,
      )}
    >
      <span
        data-slot="copy-pill"
        className={mergeClasses(
          "inline-flex h-[1.375rem] items-center gap-1 rounded-full border px-2 text-xs leading-none font-semibold",
          "whitespace-nowrap transition-colors duration-150",
          shows
            ? "border-primary bg-primary text-primary-foreground"
            : "border-control-boundary bg-raised text-foreground hover:bg-foreground/10",
          "forced-colors:border-[ButtonText]",
          shows && "forced-colors:bg-[Highlight] forced-colors:text-[HighlightText] forced-colors:forced-color-adjust-none",
        )}
      >
        <span className="grid justify-items-center *:col-start-1 *:row-start-1">
          <span className={shows ? "invisible" : undefined}>{command}</span>
          <span aria-hidden="true" className="invisible font-extrabold">
            {READY_TO_PASTE}
          </span>
          {shows && (
            <span key={ready.copies} data-slot="ready" className="font-extrabold animate-in duration-200 fade-in-0">
              {READY_TO_PASTE}
            </span>
          )}
        </span>
        {shows ? (
          <Check aria-hidden="true" className="size-3" strokeWidth={3} />
        ) : (
          <Copy aria-hidden="true" className="size-3" strokeWidth={2.5} />
        )}
      </span>
    </button>
  );
}
