import { Switch as SwitchPrimitive } from "radix-ui";
import type { ComponentProps } from "react";

import { mergeClasses } from "../lib/classes";

export function Switch({
  size = "default",
  className,
  ...props
}: ComponentProps<typeof SwitchPrimitive.Root> & { size?: "default" | "sm" }) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      data-size={size}
      className={mergeClasses(
        "group/switch relative inline-flex shrink-0 items-center rounded-full border outline-none",
        "transition-all duration-150",
        // The area that takes presses reaches past the small track.
        "after:absolute after:-inset-x-3 after:-inset-y-2",
        "data-[size=default]:h-[18.4px] data-[size=default]:w-8 data-[size=sm]:h-3.5 data-[size=sm]:w-6",
        "data-[state=checked]:border-transparent data-[state=checked]:bg-primary",
        "data-[state=unchecked]:border-muted-foreground data-[state=unchecked]:bg-input/80",
        "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "disabled:cursor-not-allowed disabled:opacity-50",
        "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-offset-2",
        "forced-colors:focus-visible:outline-solid forced-colors:focus-visible:outline-[Highlight]",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        data-slot="switch-thumb"
        className={mergeClasses(
          "pointer-events-none block rounded-full transition-transform duration-150",
          "group-data-[size=default]/switch:size-4 group-data-[size=sm]/switch:size-3",
          "bg-foreground data-[state=unchecked]:translate-x-0",
          "data-[state=checked]:translate-x-[calc(100%-2px)] data-[state=checked]:bg-primary-foreground",
          "forced-colors:bg-[CanvasText] forced-colors:forced-color-adjust-none",
        )}
      />
    </SwitchPrimitive.Root>
  );
}
