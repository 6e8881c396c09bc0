import { DropdownMenu } from "radix-ui";
import type { ComponentProps } from "react";

import { mergeClasses } from "../lib/classes";

// A modal dropdown menu whose open state the caller holds. The root draws no
// element of its own; its parts carry the slots.
export function Menu(props: ComponentProps<typeof DropdownMenu.Root>) {
  return <DropdownMenu.Root {...props} />;
}

export function MenuTrigger(props: ComponentProps<typeof DropdownMenu.Trigger>) {
  return <DropdownMenu.Trigger data-slot="dropdown-menu-trigger" {...props} />;
}

export function MenuContent({
  align = "start",
  sideOffset = 4,
  className,
  ...props
}: ComponentProps<typeof DropdownMenu.Content>) {
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content
        data-slot="dropdown-menu-content"
        align={align}
        sideOffset={sideOffset}
        className={mergeClasses(
          "z-50 max-h-(--radix-dropdown-menu-content-available-height) min-w-40",
          "origin-(--radix-dropdown-menu-content-transform-origin) overflow-x-hidden overflow-y-auto",
          "rounded-card border border-border bg-popover p-1.5 text-popover-foreground shadow-float",
          "duration-100 data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95",
          "data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=closed]:zoom-out-95",
          "data-[side=bottom]:slide-in-from-top-2 data-[side=top]:slide-in-from-bottom-2",
          "data-[side=left]:slide-in-from-right-2 data-[side=right]:slide-in-from-left-2",
          className,
        )}
        {...props}
      />
    </DropdownMenu.Portal>
  );
}

export function MenuItem({ className, ...props }: ComponentProps<typeof DropdownMenu.Item>) {
  return (
    <DropdownMenu.Item
      data-slot="dropdown-menu-item"
      className={mergeClasses(
        "relative flex min-h-9 cursor-default items-center gap-2 rounded-control px-2.5 py-1",
        "text-sm font-semibold outline-none select-none transition-colors duration-100",
        "focus:bg-foreground/8 focus:text-accent-foreground",
        "data-disabled:pointer-events-none data-disabled:opacity-50",
        "forced-colors:focus:outline-2 forced-colors:focus:outline-solid forced-colors:focus:outline-[Highlight]",
        className,
      )}
      {...props}
    />
  );
}

export function MenuLabel({ className, ...props }: ComponentProps<typeof DropdownMenu.Label>) {
  return (
    <DropdownMenu.Label
      data-slot="dropdown-menu-label"
      className={mergeClasses("px-2.5 py-1.5 text-sm font-bold", className)}
      {...props}
    />
  );
}

export function MenuSeparator({ className, ...props }: ComponentProps<typeof DropdownMenu.Separator>) {
  return (
    <DropdownMenu.Separator
      data-slot="dropdown-menu-separator"
      className={mergeClasses("-mx-1.5 my-1 h-px bg-row-line", className)}
      {...props}
    />
  );
}
