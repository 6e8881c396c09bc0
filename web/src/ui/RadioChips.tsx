import { RadioGroup } from "radix-ui";
import type { ComponentProps, KeyboardEvent } from "react";

import { mergeClasses } from "../lib/classes";

const ARROWS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

// A radio group of chips whose value the caller holds. An arrow key always
// moves and selects: should the toolkit move the focus without selecting,
// the chip that got the focus is clicked on the next turn.
export function RadioChips({ className, onKeyDown, ...props }: ComponentProps<typeof RadioGroup.Root>) {
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    if (!ARROWS.has(event.key) || event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return;
    const group = event.currentTarget;
    const before = document.activeElement;
    setTimeout(() => {
      const now = document.activeElement;
      if (
        now !== before &&
        now instanceof HTMLButtonElement &&
        group.contains(now) &&
        now.getAttribute("aria-checked") === "false"
      ) {
        now.click();
      }
    }, 0);
  };
  return (
    <RadioGroup.Root
      data-slot="radio-group"
      className={mergeClasses("grid w-full gap-2", className)}
      onKeyDown={onKey}
      {...props}
    />
  );
}

export function RadioChip({ className, ...props }: ComponentProps<typeof RadioGroup.Item>) {
  return (
    <RadioGroup.Item
      data-slot="radio-chip"
      className={mergeClasses(
        "inline-flex h-9 items-center justify-center rounded-full border border-control-boundary px-4",
        "text-sm font-semibold whitespace-nowrap outline-none select-none transition-colors duration-150",
        "hover:bg-foreground/6 pressed-chip:bg-foreground/10 focus-visible:focus-halo",
        "data-[state=checked]:border-primary data-[state=checked]:bg-primary/15 data-[state=checked]:text-primary",
        "disabled:pointer-events-none disabled:opacity-50",
        "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-offset-2",
        "forced-colors:focus-visible:outline-solid forced-colors:focus-visible:outline-[Highlight]",
        "forced-colors:data-[state=checked]:border-[Highlight] forced-colors:data-[state=checked]:text-[Highlight]",
        className,
      )}
      {...props}
    />
  );
}
