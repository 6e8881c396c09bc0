import { describe, expect, test } from "vitest";

import { sempral, viewOf, wowFolder } from "../../tests/game/fixtures";
import { flavorLabel } from "./flavor";
import {
  findOutcome,
  folderGroups,
  goneFolders,
  mergeOffers,
  missingFolderRows,
  pickedFolderChange,
  replaceGoneFolders,
  tickAllOf,
  withPath,
  type OfferAnswer,
} from "./rules";

const GAMES = "C:\\Games\\World of Warcraft";
const MOVED = "D:\\World of Warcraft";
const RETAIL = `${GAMES}\\_retail_`;
const CLASSIC = `${GAMES}\\_classic_`;
const MOVED_RETAIL = `${MOVED}\\_retail_`;
const MOVED_CLASSIC = `${MOVED}\\_classic_`;

const both = viewOf(wowFolder(GAMES, "_retail_", "_classic_"));
const moved = viewOf(wowFolder(MOVED, "_retail_", "_classic_"));
const emptyWow = viewOf(wowFolder("E:\\WoW"));

test.each([
  ["wow", "11.1.5.60392", "Sempral 11.1.5"],
  ["wowt", "1.15.7.1", "Sempral PTR 1.15.7"],
  ["WOWT", "1.15.7.1", "Sempral PTR 1.15.7"],
  ["wowxptr", "11.2.0.61000", "Sempral PTR 11.2.0"],
  ["wow_classic_ptr", "4.4.2.1", "Sempral PTR 4.4.2"],
  ["wow_classic_era_ptr2", "1.15.7.1", "Sempral PTR 1.15.7"],
  ["wow_ptr_x", "1.0.0.1", "Sempral 1.0.0"],
  ["wow_ptr1a", "1.0.0.1", "Sempral 1.0.0"],
  ["wowt2", "1.0.0.1", "Sempral 1.0.0"],
  ["wow_beta", "12.0.0.60800", "Sempral Beta 12.0.0"],
  ["wow_classic_beta", "5.5.0.1", "Sempral Beta 5.5.0"],
  ["wow_beta_ptr", "5.5.0.1", "Sempral PTR 5.5.0"],
  ["wow_classic", "4.4", "Sempral 4.4"],
  ["wow_classic", "4", "Sempral 4"],
  ["wow", "", "Sempral "],
])("flavorLabel of %j %j is %j", (product, version, label) => {
  expect(flavorLabel({ product, version })).toBe(label);
  expect(flavorLabel({ ...sempral(GAMES, "_retail_"), product, version })).toBe(label);
});

test.each([
  ["nothing found", viewOf(), "noWow", []],
  ["folders without Sempral folders", viewOf(wowFolder("C:\\WoW"), wowFolder("D:\\WoW")), "noSempral", []],
  [
    "one folder with Sempral folders among empty ones",
    viewOf(wowFolder("C:\\WoW"), wowFolder(MOVED, "_retail_"), wowFolder("E:\\WoW")),
    "found",
    [MOVED],
  ],
  [
    "two with Sempral folders",
    viewOf(wowFolder(GAMES, "_classic_"), wowFolder(MOVED, "_retail_")),
    "found",
    [GAMES, MOVED],
  ],
])("findOutcome: %s", (_, view, outcome, groups) => {
  expect(findOutcome(view)).toBe(outcome);
  expect(folderGroups(view).map((wow) => wow.path)).toEqual(groups);
});

test.each([
  ["every chosen folder is in the view", both, [RETAIL, CLASSIC], []],
  ["written otherwise, still in the view", both, ["c:/games/world of warcraft/_RETAIL_/"], []],
  ["gone ones in chosen order", moved, [CLASSIC, MOVED_RETAIL, RETAIL], [CLASSIC, RETAIL]],
  ["an empty view has them all gone", viewOf(), [RETAIL], [RETAIL]],
  ["nothing chosen", both, [], []],
])("goneFolders: %s", (_, view, chosen, gone) => {
  expect(goneFolders(view, chosen)).toEqual(gone);
});

test.each([
  ["on appends", [RETAIL], CLASSIC, true, [RETAIL, CLASSIC]],
  [
    "on moves an equal entry to the end, in the new spelling",
    [RETAIL, CLASSIC],
    RETAIL.toUpperCase(),
    true,
    [CLASSIC, RETAIL.toUpperCase()],
  ],
  ["off removes every equal entry", [RETAIL, CLASSIC, `${RETAIL}\\`], RETAIL, false, [CLASSIC]],
  ["off of an absent path changes nothing", [RETAIL], CLASSIC, false, [RETAIL]],
])("withPath: %s", (_, list, path, on, result) => {
  const before = [...list];
  expect(withPath(list, path, on)).toEqual(result);
  expect(list).toEqual(before);
});

test.each([
  ["every Sempral folder of it on, in its order", [MOVED_CLASSIC], moved, MOVED, [MOVED_RETAIL, MOVED_CLASSIC]],
  ["the folder named otherwise", [], moved, "d:/world of warcraft/", [MOVED_RETAIL, MOVED_CLASSIC]],
  ["a folder not in the view leaves the list", [RETAIL], moved, GAMES, [RETAIL]],
  ["a folder without Sempral folders leaves the list", [RETAIL], emptyWow, "E:\\WoW", [RETAIL]],
])("tickAllOf: %s", (_, list, view, wow, result) => {
  expect(tickAllOf(list, view, wow)).toEqual(result);
});

test.each([
  [
    "one gone path by every Sempral folder of the pick",
    [RETAIL, "X:\\Other\\_ptr_"],
    RETAIL,
    moved,
    MOVED,
    ["X:\\Other\\_ptr_", MOVED_RETAIL, MOVED_CLASSIC],
  ],
  [
    "several gone paths, written otherwise",
    [RETAIL, CLASSIC],
    [RETAIL.toLowerCase(), `${CLASSIC}/`],
    moved,
    MOVED,
    [MOVED_RETAIL, MOVED_CLASSIC],
  ],
  ["a pick not in the view", [RETAIL], RETAIL, moved, GAMES, null],
  ["a pick without Sempral folders", [RETAIL], RETAIL, emptyWow, "E:\\WoW", null],
])("replaceGoneFolders: %s", (_, list, gone, view, wow, result) => {
  expect(replaceGoneFolders(list, gone, view, wow)).toEqual(result);
});

describe("pickedFolderChange", () => {
  const movedToo = viewOf(wowFolder(GAMES, "_classic_"), wowFolder(MOVED, "_retail_", "_classic_"));
  test.each([
    [
      "gone folders are replaced, new or not",
      [RETAIL, CLASSIC],
      movedToo,
      MOVED,
      false,
      { list: [CLASSIC, MOVED_RETAIL, MOVED_CLASSIC], replacement: true },
    ],
    [
      "a new folder with nothing gone is ticked whole",
      [CLASSIC],
      movedToo,
      MOVED,
      true,
      { list: [CLASSIC, MOVED_RETAIL, MOVED_CLASSIC], replacement: false },
    ],
    [
      "gone folders but a pick without Sempral folders: a new one still ticks",
      [RETAIL],
      viewOf(wowFolder("E:\\WoW")),
      "E:\\WoW",
      true,
      { list: [RETAIL], replacement: false },
    ],
    ["nothing gone and not new: nothing to store", [CLASSIC], movedToo, MOVED, false, null],
    ["gone folders, a pick without Sempral folders, not new", [RETAIL], emptyWow, "E:\\WoW", false, null],
  ])("%s", (_, list, view, wow, isNew, change) => {
    expect(pickedFolderChange(list, view, wow, isNew)).toEqual(change);
  });
});

test.each([
  ["the chosen paths the view lacks", [], moved, [RETAIL, MOVED_RETAIL], [RETAIL]],
  ["held rows stay though unticked", [RETAIL, CLASSIC], moved, [CLASSIC], [RETAIL, CLASSIC]],
  ["held rows first, then new gone ones", [CLASSIC], moved, [RETAIL, CLASSIC], [CLASSIC, RETAIL]],
  ["a held row the view now finds leaves", [RETAIL], both, [RETAIL], []],
  ["a chosen path among the held, written otherwise, once", [RETAIL], moved, [RETAIL.toLowerCase()], [RETAIL]],
  ["one gone folder chosen twice shows once", [], moved, [RETAIL, `${RETAIL}\\`], [RETAIL]],
])("missingFolderRows: %s", (_, held, view, chosen, rows) => {
  expect(missingFolderRows(held, view, chosen)).toEqual(rows);
});

describe("mergeOffers", () => {
  const a = sempral("C:\\WoW", "_ptr_");
  const b = sempral("C:\\WoW", "_beta_");
  const c = sempral("D:\\WoW", "_classic_");
  const answer = (offer: typeof a, sync: boolean): OfferAnswer => ({ offer, sync });
  test.each([
    ["the offers as they come", [a, b], [], [], [a, b]],
    ["a kept folder stays while not chosen, after the offers", [b], [], [answer(a, true)], [b, a]],
    ["a kept folder goes once chosen", [b], [a.path.toUpperCase()], [answer(a, true)], [b]],
    ["a kept folder still offered is not doubled", [a, b], [], [answer(a, true)], [a, b]],
    ["a folder kept twice shows once", [], [], [answer(a, true), answer(a, true)], [a]],
    ["an ignored folder goes at once, though still offered", [a, b, c], [], [answer(b, false)], [a, c]],
    ["an offer already chosen is dropped", [a, c], [`${c.path}/`], [], [a]],
  ])("%s", (_, offers, chosen, answers, cards) => {
    expect(mergeOffers(offers, chosen, answers)).toEqual(cards);
  });
});
