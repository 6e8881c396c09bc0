import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

export type { ClassValue };

// The theme's own scale names, so that a caller's "rounded-card" replaces a
// widget's "rounded-control" instead of standing beside it.
const merge = extendTailwindMerge({
  extend: {
    theme: {
      radius: ["control", "group", "card", "panel"],
      tracking: ["heading", "label"],
    },
  },
});

// Joins class parts (texts, lists, maps of class to condition) and keeps, of
// two utility classes that set the same property under the same conditions,
// only the later one: a caller's classes, passed last, override a widget's.
export function mergeClasses(...parts: ClassValue[]): string {
  return merge(clsx(parts));
}
