import { LoaderCircle } from "lucide-react";
import type { ComponentProps } from "react";

import { mergeClasses } from "../lib/classes";

// An open circle that turns once a second. Callers give it its colour.
export function Spinner({ className, ...props }: ComponentProps<typeof LoaderCircle>) {
  return (
    <LoaderCircle
      data-slot="spinner"
      aria-hidden="true"
      className={mergeClasses("size-4 animate-spin", className)}
      {...props}
    />
  );
}
