import type { ReactNode } from "react";

import { mergeClasses } from "../lib/classes";
import { Button, type ButtonVariant } from "../ui";

export type AddonButtonSize = "default" | "main";

export interface AddonActionButtonProps {
  variant: ButtonVariant;
  size: AddonButtonSize;
  /** The idle label, which always keeps the button's width. */
  offered: ReactNode;
  /** The label shown now: the busy label while busy. */
  words: ReactNode;
  busy: boolean;
  /** Shown but not pressable: the action retries by itself. */
  spent?: boolean;
  onClick?: () => void;
  className?: string;
}

// The busy label lies over the idle one, which turns invisible but keeps its
// room, so the button does not change width while the action runs.
const SIZES: Record<AddonButtonSize, string> = {
  main: "h-auto min-h-11 min-w-[min(9rem,100%)] max-w-full",
  default: "h-auto min-h-9 max-w-full",
};

/** The button of an addon row's install, update or take-over. */
export function AddonActionButton({ variant, size, offered, words, busy, spent = false, onClick, className }: AddonActionButtonProps) {
  return (
    <Button
      variant={variant}
      size={size}
      aria-busy={busy || undefined}
      aria-disabled={busy || undefined}
      disabled={spent}
      className={mergeClasses(SIZES[size], "py-1.5 whitespace-normal", className)}
      onClick={busy ? undefined : onClick}
    >
      <span className="grid text-center *:col-start-1 *:row-start-1">
        <span className={mergeClasses(busy && "invisible")} aria-hidden={busy || undefined}>
          {offered}
        </span>
        {busy && <span>{words}</span>}
      </span>
    </Button>
  );
}
