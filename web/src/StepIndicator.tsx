import { mergeClasses } from "./lib/classes";
import { STEP_COUNT } from "./root";
import { pageLabels } from "./texts";

/** Where a first-run step stands among the four: its number, and a bar per step. */
export function StepIndicator({ step }: { step: number }) {
  return (
    <div data-slot="step-indicator" className="flex flex-wrap items-center gap-x-3 gap-y-1">
      <p className="text-xs font-semibold text-muted-foreground tabular-nums">{pageLabels.step(step, STEP_COUNT)}</p>
      <div aria-hidden="true" className="flex gap-1">
        {Array.from({ length: STEP_COUNT }, (_, index) => {
          const bar = index + 1;
          const place = bar < step ? "before" : bar === step ? "current" : "after";
          return (
            <span
              key={bar}
              data-bar={place}
              className={mergeClasses(
                "h-1 w-7 rounded-full forced-colors:forced-color-adjust-none",
                place === "before" && "bg-primary forced-colors:bg-[Highlight]",
                place === "current" && "bg-gold-dim forced-colors:bg-[CanvasText]",
                place === "after" && "bg-bar-empty forced-colors:bg-[GrayText]",
              )}
            />
          );
        })}
      </div>
    </div>
  );
}
