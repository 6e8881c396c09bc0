import { mergeClasses } from "../lib/classes";
import { Spinner } from "./Spinner";

// The states a mark can show; other screens map their own states onto these.
export type MarkState = "pending" | "done" | "waiting" | "needsYou" | "off";

const GLYPHS: Record<"done" | "waiting" | "needsYou", string> = {
  done: "M4.5 8.25 7 10.75 11.5 5.75",
  waiting: "M8 4.25V8l2.5 1.75",
  needsYou: "M8 4.25v4.5M8 11.5v.25",
};

export function StateMark({ state, hero = false, className }: { state: MarkState; hero?: boolean; className?: string }) {
  const classes = mergeClasses("state-mark shrink-0", hero ? "size-5" : "size-4", className);
  if (state === "pending") return <Spinner data-slot="state-mark" data-state="pending" className={classes} />;
  return (
    <svg data-slot="state-mark" data-state={state} viewBox="0 0 16 16" aria-hidden="true" className={classes}>
      {state === "off" ? (
        <>
          <circle cx="8" cy="8" r="7" fill="none" stroke="currentColor" strokeWidth="1.5" />
          <path d="M5 8h6" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </>
      ) : (
        <>
          <circle cx="8" cy="8" r="8" fill="currentColor" />
          <path
            className="mark-glyph"
            d={GLYPHS[state]}
            fill="none"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      )}
    </svg>
  );
}
