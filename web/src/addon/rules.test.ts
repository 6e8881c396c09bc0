import { expect, test } from "vitest";

import { addonFolder } from "../../tests/addon/fixtures";
import { addonAction, addonMark, busyAction, rowAction, takeOverOffered } from "./rules";
import type { AddonFolderView, AddonHolder } from "./views";

const at = (fields: Partial<AddonFolderView>) => addonFolder("C:\\WoW\\_retail_", fields);
const none: AddonHolder = { kind: "notInstalled" };
const other = (kept: boolean, tool: "CurseForge" | "WowUp" | null = "WowUp"): AddonHolder => ({
  kind: "otherTool",
  tool,
  kept,
});

// view, then: mark, busy action, take-over offered, action with and without
// take-overs offered, row action with and without take-overs offered.
test.each<[string, Partial<AddonFolderView>, string, string, boolean, [string, string], [string, string]]>([
  ["kept by this application", {}, "done", "none", false, ["none", "none"], ["none", "none"]],
  ["not installed", { holder: none, version: null }, "waiting", "none", false, ["install", "install"], ["install", "install"]],
  ["gone, with an install that failed", { gone: true, notice: { kind: "installFailed" } }, "needsYou", "none", false, ["none", "none"], ["none", "none"]],
  ["gone and not installed", { gone: true, holder: none }, "needsYou", "none", false, ["none", "none"], ["none", "none"]],
  ["install failed", { holder: none, notice: { kind: "installFailed" } }, "needsYou", "none", false, ["install", "install"], ["install", "install"]],
  ["installed", { notice: { kind: "installed", version: "1.4.0" } }, "done", "none", false, ["none", "none"], ["none", "none"]],
  [
    "updated",
    { notice: { kind: "updated", version: "1.4.0", older: false, wowRunning: true } },
    "done",
    "none",
    false,
    ["none", "none"],
    ["none", "none"],
  ],
  ["update failed", { notice: { kind: "updateFailed", version: "1.3.9" } }, "waiting", "none", false, ["none", "none"], ["none", "none"]],
  ["not put back", { notice: { kind: "notPutBack" } }, "waiting", "none", false, ["none", "none"], ["none", "none"]],
  ["an update offered while checking: the notice wins", { notice: { kind: "offered", version: "1.5.0" }, checking: true }, "waiting", "none", false, ["update", "update"], ["update", "update"]],
  ["checking", { checking: true }, "pending", "none", false, ["none", "none"], ["none", "none"]],
  ["busy installing", { holder: none, busy: true }, "pending", "install", false, ["none", "none"], ["busy", "busy"]],
  ["busy updating", { busy: true }, "pending", "update", false, ["none", "none"], ["busy", "busy"]],
  ["another tool's, not kept", { holder: other(false) }, "done", "none", true, ["takeOver", "none"], ["takeOver", "none"]],
  ["another tool's, kept", { holder: other(true) }, "done", "none", false, ["manage", "none"], ["manage", "none"]],
  ["another tool's, no tool named", { holder: other(false, null) }, "done", "none", true, ["takeOver", "none"], ["takeOver", "none"]],
  ["a take-over under way of a kept folder", { holder: other(true), busy: true }, "pending", "takeOver", true, ["none", "none"], ["busy", "none"]],
  ["a take-over under way", { holder: other(false), busy: true }, "pending", "takeOver", true, ["none", "none"], ["busy", "none"]],
  [
    "a take-over failed of a kept folder",
    { holder: other(true), notice: { kind: "takeOverFailed", version: "1.2.0" } },
    "waiting",
    "none",
    true,
    ["none", "none"],
    ["retrying", "none"],
  ],
  [
    "a take-over failed of a gone folder",
    { holder: other(false), gone: true, notice: { kind: "takeOverFailed", version: null } },
    "needsYou",
    "none",
    true,
    ["none", "none"],
    ["none", "none"],
  ],
])("%s", (_, fields, mark, busy, offered, [action, actionAlone], [row, rowAlone]) => {
  const view = at(fields);
  expect(addonMark(view)).toBe(mark);
  expect(busyAction(view)).toBe(busy);
  expect(takeOverOffered(view)).toBe(offered);
  expect([addonAction(view, true), addonAction(view, false)]).toEqual([action, actionAlone]);
  expect([rowAction(view, true), rowAction(view, false)]).toEqual([row, rowAlone]);
});
