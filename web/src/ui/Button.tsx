import { cva } from "class-variance-authority";
import type { ComponentProps } from "react";

import { mergeClasses } from "../lib/classes";

export type ButtonVariant = "default" | "outline" | "secondary" | "ghost" | "destructive";
export type ButtonSize = "default" | "lg" | "main";

// "pressed:" is the :active look minus menu triggers, busy buttons and presses
// that a press guard holds; "data-pressing" is a touch press on a control
// that acts on mousedown.
const buttonLook = cva(
  [
    "inline-flex shrink-0 items-center justify-center whitespace-nowrap select-none",
    "rounded-card border border-transparent bg-clip-padding outline-none",
    "transition-all duration-150 ease-in-out",
    "focus-visible:focus-halo",
    "pressed:translate-y-px data-pressing:translate-y-px",
    "disabled:pointer-events-none disabled:opacity-50",
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
    "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-solid forced-colors:focus-visible:outline-offset-2",
    "forced-colors:focus-visible:outline-[Highlight] forced-colors:focus-visible:shadow-none",
  ],
  {
    variants: {
      variant: {
        default: [
          "bg-primary text-primary-foreground",
          "hover:not-aria-busy:bg-[color-mix(in_oklab,var(--primary),white_14%)]",
          "pressed:bg-[color-mix(in_oklab,var(--primary),white_26%)]",
        ],
        outline: [
          "border-control-boundary bg-transparent",
          "hover:border-muted-foreground hover:bg-foreground/10 hover:text-foreground",
          "pressed:bg-foreground/16",
          "aria-expanded:border-muted-foreground aria-expanded:bg-foreground/10 aria-expanded:text-foreground",
          "data-pressing:border-muted-foreground data-pressing:bg-foreground/10 data-pressing:text-foreground",
        ],
        secondary: [
          "bg-foreground/10 text-secondary-foreground",
          "hover:not-aria-busy:bg-foreground/20",
          "pressed:bg-foreground/28",
          "aria-expanded:bg-foreground/20 data-pressing:bg-foreground/20",
        ],
        ghost: [
          "bg-transparent",
          "hover:bg-foreground/10 hover:text-foreground",
          "pressed:bg-foreground/16",
          "aria-expanded:bg-foreground/10 aria-expanded:text-foreground",
          "data-pressing:bg-foreground/10 data-pressing:text-foreground",
        ],
        destructive: [
          "bg-destructive/20 text-destructive",
          "hover:bg-destructive/30 pressed:bg-destructive/40",
          "focus-visible:border-destructive/40",
        ],
      },
      size: {
        default: "h-9 gap-1.5 px-4 text-sm font-semibold",
        lg: "h-9 gap-1.5 px-2.5 text-sm font-semibold",
        main: "h-11 min-w-36 gap-2 px-6 text-[0.9375rem] font-bold",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type ButtonProps = ComponentProps<"button"> & { variant?: ButtonVariant; size?: ButtonSize };

export function Button({ variant = "default", size = "default", className, ...props }: ButtonProps) {
  return (
    <button
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={mergeClasses(buttonLook({ variant, size }), className)}
      {...props}
    />
  );
}
