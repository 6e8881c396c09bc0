import { describe, expect, test } from "vitest";

import { addonFolder } from "../../tests/addon/fixtures";
import {
  addonAction,
  addonMark,
  addonNoticeText,
  addonRowModel,
  addonStatusText,
  busyAction,
  folderName,
  goldFolder,
  hasAddonWork,
  rowAction,
  stepHold,
  takeOverOffered,
  type AddonRowInput,
  type AddonRowModel,
} from "./rules";
import type { AddonFolderView, AddonHolder, AddonNotice } from "./views";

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
  ["gone while its install waits", { gone: true, holder: none, version: null, busy: true }, "needsYou", "none", false, ["none", "none"], ["none", "none"]],
  ["gone while a take-over waits", { gone: true, holder: other(false), busy: true }, "needsYou", "none", true, ["none", "none"], ["none", "none"]],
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

describe("the notice's sentence", () => {
  test.each<[AddonNotice, string]>([
    [{ kind: "installFailed" }, "Couldn't install. Nothing changed."],
    [{ kind: "updateFailed", version: "1.3.9" }, "Couldn't update. 1.3.9 is still here. Trying again later."],
    [{ kind: "checksumFailed" }, "The download came through broken. Nothing changed. Trying again later."],
    [{ kind: "notPutBack" }, "Couldn't update. Trying again later."],
    [{ kind: "takeOverFailed", version: null }, "Couldn't switch to Tessary yet. Trying again later."],
    [{ kind: "installed", version: "1.4.0" }, "Installed 1.4.0. It loads at your next /reload or login."],
    [{ kind: "updated", version: "1.4.0", older: false, wowRunning: true }, "Updated to 1.4.0. It loads at your next /reload or login."],
    [{ kind: "updated", version: "1.4.0", older: false, wowRunning: false }, "Updated to 1.4.0 while WoW was closed"],
    [{ kind: "updated", version: "1.3.0", older: true, wowRunning: false }, "Changed to 1.3.0 while WoW was closed"],
    [{ kind: "updated", version: "1.3.0", older: true, wowRunning: true }, "Changed to 1.3.0. It loads at your next /reload or login."],
    [{ kind: "offered", version: "1.5.0" }, "1.5.0 available"],
  ])("%o: %s", (notice, text) => {
    expect(addonNoticeText(notice)).toBe(text);
  });
});

describe("the status text", () => {
  const installFailed = { kind: "installFailed" } as const;
  // view, take-overs offered, a gone folder's row chooses where it is: the text.
  test.each<[string, Partial<AddonFolderView>, boolean, boolean, string]>([
    ["a gone folder with a failed install", { gone: true, notice: installFailed }, true, true, "This folder is gone. Choose where it is now."],
    ["a gone folder in Settings", { gone: true }, true, false, "This folder is gone. Choose where it is now under World of Warcraft."],
    [
      "a failed install where no button offers it again",
      { holder: other(true), notice: installFailed },
      false,
      true,
      "Couldn't install. Nothing changed. Try again from Settings.",
    ],
    ["a failed install the row offers again", { holder: none, version: null, notice: installFailed }, true, true, "Couldn't install. Nothing changed."],
    ["a notice over busy", { busy: true, notice: { kind: "offered", version: "1.5.0" } }, true, true, "1.5.0 available"],
    ["busy", { busy: true }, true, true, "Installing…"],
    ["not installed", { holder: none, version: null }, true, true, "Not installed"],
    ["this application's, the version", {}, true, true, "1.4.0"],
    ["this application's without a version line", { version: "" }, true, true, ""],
    ["this application's, no version readable", { version: null }, true, true, ""],
    ["another tool's, offered to take over", { holder: other(false, "CurseForge") }, true, true, "Managed by CurseForge. Let Tessary keep it up to date instead?"],
    ["another tool's, no take-over offered", { holder: other(false, "CurseForge") }, false, true, "Managed by CurseForge"],
    ["another tool's, kept", { holder: other(true) }, true, true, "Managed by WowUp"],
    ["no tool named", { holder: other(false, null) }, true, true, "Managed by another tool. Let Tessary keep it up to date instead?"],
    ["no tool named, kept", { holder: other(true, null) }, true, true, "Managed by another tool"],
  ])("%s", (_, fields, offers, choosesGone, text) => {
    expect(addonStatusText(at(fields), offers, choosesGone)).toBe(text);
  });
});

describe("the gold folder and the step's work", () => {
  const A = "C:\\WoW\\_retail_";
  const B = "C:\\WoW\\_classic_";
  const C = "D:\\WoW\\_ptr_";
  const busy = (path: string) => addonFolder(path, { busy: true });
  const bare = (path: string) => addonFolder(path, { holder: none, version: null });
  const offered = (path: string) => addonFolder(path, { notice: { kind: "offered", version: "1.5.0" } });
  const kept = (path: string) => addonFolder(path);

  test.each<[string, AddonFolderView[], string | null, string | null, boolean]>([
    ["nothing to do", [kept(A), kept(B)], null, null, false],
    ["the first to install", [kept(A), bare(B), bare(C)], null, B, true],
    ["an update offered", [offered(A), bare(B)], null, A, true],
    ["a take-over is no install", [addonFolder(A, { holder: other(false) })], null, null, false],
    ["a gone folder has nothing to install", [addonFolder(A, { gone: true })], null, null, false],
    ["the first busy one", [bare(A), busy(B), busy(C)], null, B, true],
    ["two busy: the one that was gold stays gold", [busy(A), busy(B)], B, B, true],
    ["… in another spelling of its path", [busy(A), busy(B)], B.toUpperCase(), B.toUpperCase(), true],
    ["the gold one no longer busy: the first busy one", [busy(A), kept(B), busy(C)], B, A, true],
    ["nothing busy any more: back to the first install", [kept(A), bare(C)], A, C, true],
    ["a gone folder's waiting install is no work", [addonFolder(A, { gone: true, busy: true }), kept(B)], A, null, false],
  ])("%s", (_, views, previous, gold, work) => {
    expect(goldFolder(views, previous)).toBe(gold);
    expect(hasAddonWork(views)).toBe(work);
  });

  const failed = (path: string) => addonFolder(path, { holder: none, version: null, notice: { kind: "installFailed" } });
  test.each<[string, string[], AddonFolderView[], string, string[]]>([
    ["nothing busy and nothing watched", [], [kept(A), bare(B)], "leaves", []],
    ["a busy folder holds and is watched", [], [busy(A), kept(B)], "holds", [A]],
    ["the watched grow in order, each once", [A], [busy(B), busy(A.toLowerCase()), busy(C)], "holds", [A, B, C]],
    ["a watched folder that failed keeps the step", [A, B], [kept(A), failed(B)], "stays", [A, B]],
    ["a failure nobody watched lets it leave", [A], [kept(A), failed(B)], "leaves", [A]],
    ["an update offered is no failure", [A], [offered(A)], "leaves", [A]],
    ["a gone folder's waiting install holds nothing", [A], [addonFolder(A, { gone: true, busy: true })], "leaves", [A]],
    [
      "a take-over that failed keeps it",
      [A],
      [addonFolder(A, { holder: other(false), notice: { kind: "takeOverFailed", version: null } })],
      "stays",
      [A],
    ],
  ])("stepHold: %s", (_, watched, views, outcome, after) => {
    expect(stepHold(watched, views)).toEqual({ outcome, watched: after });
  });
});

test.each([
  ["C:\\Program Files (x86)\\World of Warcraft\\_retail_", "_retail_"],
  ["/home/ada/Games/wow/_classic_era_/", "_classic_era_"],
  ["D:\\Games/World of Warcraft\\\\_ptr_\\", "_ptr_"],
  ["C:\\", "C:"],
  ["\\", "\\"],
])("folderName(%s) is %s", (path, name) => {
  expect(folderName(path)).toBe(name);
});

describe("addonRowModel", () => {
  const MANAGED = "Managed by WowUp. Let Tessary keep it up to date instead?";
  const SWITCH_FAILED = "Couldn't switch to Tessary yet. Trying again later.";
  const installed = { kind: "installed", version: "1.4.0" } as const;
  const takeOverFailed = { kind: "takeOverFailed", version: "1.2.0" } as const;
  type Case = [string, Partial<AddonRowInput> & { fields: Partial<AddonFolderView> }, Partial<AddonRowModel>];

  test.each<Case>([
    [
      "an install offered",
      { fields: { holder: none, version: null } },
      { first: "install", busy: false, words: "Install Tessary Keepmark", keep: "none", end: "Not installed", endHidden: false, endBelow: false, room: "Not installed", letsGo: false },
    ],
    [
      "installing: the value keeps its room, hidden",
      { fields: { holder: none, version: null, busy: true }, room: "Not installed", keepsLine: true },
      { first: "install", busy: true, words: "Installing…", end: "Not installed", endHidden: true, room: "Not installed", line: null },
    ],
    [
      "installing with no room yet: the status it had, hidden",
      { fields: { holder: none, version: null, busy: true } },
      { first: "install", busy: true, end: "Not installed", endHidden: true, room: null },
    ],
    [
      "updating with a room from before: the value stays in sight",
      { fields: { busy: true }, room: "1.5.0 available" },
      { first: "update", busy: true, words: "Updating…", end: "1.5.0 available", endHidden: false },
    ],
    ["updating without a room", { fields: { busy: true } }, { first: "update", end: "1.4.0", endHidden: true }],
    [
      "an update offered",
      { fields: { notice: { kind: "offered", version: "1.5.0" } } },
      { first: "update", words: "Update now", end: "1.5.0 available", endBelow: false, room: "1.5.0 available" },
    ],
    [
      "another tool's, offered: take-over and keep, the value below",
      { fields: { holder: other(false) } },
      { first: "takeOver", keep: "offered", words: "Let Tessary manage it", end: MANAGED, endBelow: true, room: MANAGED },
    ],
    [
      "a take-over under way of a folder not kept: the keep button stays, disabled",
      { fields: { holder: other(false), busy: true }, room: MANAGED },
      { first: "takeOver", busy: true, words: "Installing…", keep: "disabled", end: MANAGED, endBelow: true, endHidden: false },
    ],
    [
      "a take-over under way of a kept folder: no keep button",
      { fields: { holder: other(true), busy: true }, room: MANAGED, stood: null },
      { first: "takeOver", busy: true, keep: "none", end: "Managed by WowUp", endBelow: true, held: MANAGED, heldBelow: null, room: MANAGED },
    ],
    [
      "a take-over failed: the spent button and the keep button, the earlier values held",
      { fields: { holder: other(false), notice: takeOverFailed }, room: MANAGED, stood: null },
      {
        first: "takeOver",
        busy: false,
        spent: true,
        words: "Let Tessary manage it",
        keep: "offered",
        end: SWITCH_FAILED,
        endBelow: true,
        held: MANAGED,
        heldBelow: null,
        room: MANAGED,
        stood: SWITCH_FAILED,
        letsGo: false,
      },
    ],
    [
      "retrying after another status stood: that one is held below",
      { fields: { holder: other(false), notice: takeOverFailed }, room: MANAGED, stood: "Installing…" },
      { spent: true, held: MANAGED, heldBelow: "Installing…", stood: SWITCH_FAILED },
    ],
    [
      "retrying again: the status that stood is this one, nothing more is held",
      { fields: { holder: other(false), notice: takeOverFailed }, room: MANAGED, stood: SWITCH_FAILED },
      { spent: true, held: MANAGED, heldBelow: null },
    ],
    [
      "a take-over failed where none is offered: no row action",
      { fields: { holder: other(false), notice: takeOverFailed }, offersTakeOver: false },
      { first: "none", spent: false, end: SWITCH_FAILED, endBelow: false },
    ],
    [
      "kept by the tool, take-overs offered: the take-over without a keep button",
      { fields: { holder: other(true) }, room: MANAGED, stood: "x" },
      { first: "takeOver", keep: "none", end: "Managed by WowUp", endBelow: true, held: MANAGED, heldBelow: "x", letsGo: false },
    ],
    [
      "… with a value of two lines: it lets go of what it held",
      { fields: { holder: other(true) }, room: MANAGED, stood: "x", lettingGo: true },
      { first: "takeOver", end: "Managed by WowUp", held: null, heldBelow: null, room: MANAGED, letsGo: true },
    ],
    [
      "… its own value is no held value",
      { fields: { holder: other(true) }, room: "Managed by WowUp" },
      { held: null, room: "Managed by WowUp" },
    ],
    [
      "kept by the tool where no take-over is offered, keeping its line",
      { fields: { holder: other(true) }, offersTakeOver: false, keepsLine: true, room: MANAGED },
      { first: "none", end: "Managed by WowUp", endBelow: true, held: MANAGED, room: MANAGED },
    ],
    [
      "kept by the tool where no take-over is offered",
      { fields: { holder: other(true) }, offersTakeOver: false },
      { first: "none", end: "Managed by WowUp", endBelow: true, held: null, room: "Managed by WowUp" },
    ],
    [
      "taken over by the player: Managed by Tessary, the status under it",
      { fields: { notice: installed }, tookOver: true, keepsLine: true, room: SWITCH_FAILED },
      { first: "none", end: "Managed by Tessary", endBelow: true, under: "Installed 1.4.0. It loads at your next /reload or login.", letsGo: true },
    ],
    [
      "taken over, the line let go",
      { fields: {}, tookOver: true, keepsLine: false },
      { end: "Managed by Tessary", under: "1.4.0", room: "1.4.0", letsGo: false },
    ],
    [
      "installed while keeping the line: settled, it lets go",
      { fields: { notice: installed }, keepsLine: true, room: "Not installed" },
      { first: "none", end: "Installed 1.4.0. It loads at your next /reload or login.", endBelow: false, line: null, letsGo: true },
    ],
    [
      "updated while keeping the line: settled",
      { fields: { notice: { kind: "updated", version: "1.4.0", older: false, wowRunning: false } }, keepsLine: true },
      { end: "Updated to 1.4.0 while WoW was closed", letsGo: true },
    ],
    [
      "no notice after the player pressed: settled",
      { fields: {}, keepsLine: true, pressed: true, room: "Updating…" },
      { end: "1.4.0", letsGo: true },
    ],
    [
      "no notice, nothing pressed: the status beside the buttons, the earlier values held",
      { fields: {}, keepsLine: true, room: "1.5.0 available", stood: "x" },
      { first: "none", end: "", line: "1.4.0", held: "1.5.0 available", heldBelow: "x", room: "1.5.0 available", letsGo: false },
    ],
    [
      "installed while checking the channel: not settled",
      { fields: { notice: installed, checking: true }, keepsLine: true, room: "r" },
      { end: "", line: "Installed 1.4.0. It loads at your next /reload or login.", letsGo: false },
    ],
    [
      "an install failed while keeping the line: the notice beside the button",
      { fields: { holder: none, version: null, notice: { kind: "installFailed" } }, keepsLine: true, room: "Not installed", stood: "x" },
      { first: "install", end: "", line: "Couldn't install. Nothing changed.", held: "Not installed", heldBelow: null, room: "Not installed" },
    ],
    [
      "a broken download while keeping the line",
      { fields: { holder: none, version: null, notice: { kind: "checksumFailed" } }, keepsLine: true },
      { first: "install", end: "", line: "The download came through broken. Nothing changed. Trying again later." },
    ],
    [
      "an install failed, not keeping the line: the value",
      { fields: { holder: none, version: null, notice: { kind: "installFailed" } } },
      { first: "install", end: "Couldn't install. Nothing changed.", line: null, endBelow: false },
    ],
    [
      "a gone folder: the value below, no button",
      { fields: { gone: true }, choosesGone: false },
      { first: "none", words: "", end: "This folder is gone. Choose where it is now under World of Warcraft.", endBelow: true },
    ],
    [
      "a gone folder whose install still waits: gone, not installing",
      { fields: { gone: true, holder: none, version: null, busy: true } },
      { first: "none", busy: false, words: "", end: "This folder is gone. Choose where it is now.", endHidden: false },
    ],
  ])("%s", (_, { fields, ...input }, want) => {
    const model = addonRowModel({
      view: at(fields),
      offersTakeOver: true,
      keepsLine: false,
      room: null,
      tookOver: false,
      stood: null,
      ...input,
    });
    expect(model).toMatchObject(want);
  });
});
