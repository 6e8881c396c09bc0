import { expect, test } from "vitest";

import { mergeClasses } from "./classes";

test.each([
  { parts: ["size-4", "size-5"], want: "size-5" },
  { parts: ["px-4 text-sm", { "px-2": true, hidden: false }], want: "text-sm px-2" },
  { parts: ["rounded-control", ["rounded-card", null, undefined, false, ""]], want: "rounded-card" },
  { parts: ["tracking-label", "tracking-heading"], want: "tracking-heading" },
  { parts: ["bg-primary hover:bg-foreground/10", "bg-card"], want: "hover:bg-foreground/10 bg-card" },
  { parts: ["text-sm text-muted-foreground", "text-foreground"], want: "text-sm text-foreground" },
  { parts: ["panel gold-rule", "shadow-float"], want: "panel gold-rule shadow-float" },
])("mergeClasses($parts) is $want", ({ parts, want }) => {
  expect(mergeClasses(...parts)).toBe(want);
});
