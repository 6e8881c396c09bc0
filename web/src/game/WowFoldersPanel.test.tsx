import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { holdCalls, viewOf, wowFolder, type HeldCall } from "../../tests/game/fixtures";
import type { FindView } from "./views";
import { WowFoldersPanel } from "./WowFoldersPanel";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const GAMES = "C:\\Games\\World of Warcraft";
const MOVED = "D:\\World of Warcraft";
const RETAIL = `${GAMES}\\_retail_`;
const CLASSIC = `${GAMES}\\_classic_`;
const PTR = `${GAMES}\\_ptr_`;
const MOVED_RETAIL = `${MOVED}\\_retail_`;
const MOVED_CLASSIC = `${MOVED}\\_classic_`;
const three = viewOf(wowFolder(GAMES, "_retail_", "_classic_", "_ptr_"));
const moved = viewOf(wowFolder(MOVED, "_retail_", "_classic_"));

let shell: FakeTransport;
let stored: string[] | null;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  stored = [RETAIL];
  shell.answerWith("game_chosen_folders", () => stored);
  shell.answerWith("game_choose_folders", ({ folders }) => {
    stored = folders as string[];
    return null;
  });
});
afterEach(cleanup);

async function showPanel(view: FindView = three) {
  shell.answer("game_find", view);
  const onChanged = vi.fn();
  const onDrawn = vi.fn();
  render(<WowFoldersPanel onChanged={onChanged} onDrawn={onDrawn} />);
  await settle();
  return { onChanged, onDrawn };
}

const box = (name: RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const ticks = () =>
  screen
    .getAllByRole("checkbox")
    .map((row) => `${(row as HTMLInputElement).checked ? "on" : "off"} ${row.closest("label")!.textContent}`);
const button = (name: string) => screen.getByRole("button", { name });
const messageLine = () => document.querySelector('[data-slot="message-line"]')!;
const writes = () => shell.argsOf("game_choose_folders").map((args) => args.folders);

test("loads the folders found and the chosen ones together, ticks the chosen, and reports the first drawing once", async () => {
  const finds = holdCalls(shell, "game_find");
  const onDrawn = vi.fn();
  render(<WowFoldersPanel onChanged={() => {}} onDrawn={onDrawn} />);
  await settle();
  expect(shell.calls.map((call) => call.cmd)).toEqual(["game_find", "game_chosen_folders"]);
  expect(screen.getByText("Finding World of Warcraft…")).toBeTruthy();
  expect(onDrawn).not.toHaveBeenCalled();
  await act(async () => finds[0]!.answer(three));
  expect(screen.getByRole("group", { name: "Sync these Sempral folders" })).toBeTruthy();
  expect(document.getElementById("settings-wow-folder-0")!.textContent).toBe(GAMES);
  expect(ticks()).toEqual(["on Sempral 11.1.5_retail_", "off Sempral 4.4.2_classic_", "off Sempral PTR 11.1.7_ptr_"]);
  expect(screen.queryByText("Finding World of Warcraft…")).toBeNull();
  expect(onDrawn).toHaveBeenCalledTimes(1);
  fireEvent.click(button("Find again"));
  await settle();
  await act(async () => finds[1]!.answer(three));
  expect(onDrawn).toHaveBeenCalledTimes(1);
});

test.each([
  ["nothing found", viewOf(), "Couldn't find World of Warcraft."],
  ["no Sempral folder", viewOf(wowFolder(GAMES)), "No Sempral folder found."],
])("with %s the message line says so, and there is no field set", async (_, view, text) => {
  stored = [];
  await showPanel(view);
  expect(messageLine().textContent).toBe(text);
  expect(screen.queryByRole("group")).toBeNull();
});

test("a failed load says so, still counts as drawn, and a later load recovers", async () => {
  shell.fail("game_chosen_folders", "unreadable");
  const { onDrawn } = await showPanel();
  expect(messageLine().textContent).toBe("Something went wrong.");
  expect(messageLine().getAttribute("aria-hidden")).toBeNull();
  expect(onDrawn).toHaveBeenCalledTimes(1);
  shell.answerWith("game_chosen_folders", () => stored);
  fireEvent.click(button("Find again"));
  await settle();
  expect(messageLine().textContent).toBe("");
  expect(box(/_retail_/).checked).toBe(true);
});

describe("ticks and their writes", () => {
  test("a tick shows at once, is stored, and tells the page", async () => {
    const { onChanged } = await showPanel();
    fireEvent.click(box(/_classic_/));
    expect(box(/_classic_/).checked).toBe(true);
    await settle();
    expect(writes()).toEqual([[RETAIL, CLASSIC]]);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  test("quick ticks are written one after another, each from the list the one before stored", async () => {
    const { onChanged } = await showPanel();
    const held = holdCalls(shell, "game_choose_folders");
    fireEvent.click(box(/_classic_/));
    fireEvent.click(box(/_ptr_/));
    fireEvent.click(box(/_retail_/));
    expect(ticks().map((tick) => tick.slice(0, 3).trim())).toEqual(["off", "on", "on"]);
    await settle();
    expect(held.map((call) => call.args.folders)).toEqual([[RETAIL, CLASSIC]]);
    await act(async () => held[0]!.answer(null));
    await settle();
    expect(held.map((call) => call.args.folders)).toEqual([
      [RETAIL, CLASSIC],
      [RETAIL, CLASSIC, PTR],
    ]);
    await act(async () => held[1]!.answer(null));
    await settle();
    await act(async () => held[2]!.answer(null));
    expect(held.map((call) => call.args.folders).at(-1)).toEqual([CLASSIC, PTR]);
    expect(onChanged).toHaveBeenCalledTimes(3);
    expect(ticks().map((tick) => tick.slice(0, 3).trim())).toEqual(["off", "on", "on"]);
  });

  test("a failed write shows the stored list again and says so; the next tick starts from the stored list", async () => {
    const { onChanged } = await showPanel();
    shell.fail("game_choose_folders", "disk full");
    fireEvent.click(box(/_classic_/));
    await settle();
    expect(box(/_classic_/).checked).toBe(false);
    expect(messageLine().textContent).toBe("Something went wrong.");
    expect(onChanged).not.toHaveBeenCalled();
    shell.answerWith("game_choose_folders", ({ folders }) => {
      stored = folders as string[];
      return null;
    });
    fireEvent.click(box(/_ptr_/));
    expect(messageLine().textContent).toBe("");
    await settle();
    expect(writes().at(-1)).toEqual([RETAIL, PTR]);
  });
});

describe("a load racing a write", () => {
  // Find again, with its answers held: [find, chosen].
  async function slowLoad(): Promise<[HeldCall[], HeldCall[]]> {
    const finds = holdCalls(shell, "game_find");
    const reads = holdCalls(shell, "game_chosen_folders");
    fireEvent.click(button("Find again"));
    await settle();
    return [finds, reads];
  }

  test("a load that read before a tick and answers after its write does not undo it", async () => {
    await showPanel();
    const [finds, reads] = await slowLoad();
    await act(async () => reads[0]!.answer([RETAIL]));
    fireEvent.click(box(/_classic_/));
    await settle();
    expect(stored).toEqual([RETAIL, CLASSIC]);
    await act(async () => finds[0]!.answer(three));
    expect(box(/_classic_/).checked).toBe(true);
    // The next change starts from what the write stored, not from the old reading.
    fireEvent.click(box(/_ptr_/));
    await settle();
    expect(stored).toEqual([RETAIL, CLASSIC, PTR]);
  });

  test("a load started while a write is under way, answering before it is stored, does not undo it either", async () => {
    await showPanel();
    const held = holdCalls(shell, "game_choose_folders");
    fireEvent.click(box(/_classic_/));
    await settle();
    const [finds, reads] = await slowLoad();
    await act(async () => {
      reads[0]!.answer([RETAIL]);
      finds[0]!.answer(three);
    });
    expect(box(/_classic_/).checked).toBe(true);
    await act(async () => held[0]!.answer(null));
    expect(box(/_classic_/).checked).toBe(true);
  });

  test("a load with no write under way shows what was stored elsewhere", async () => {
    await showPanel();
    stored = [PTR];
    fireEvent.click(button("Find again"));
    await settle();
    expect(ticks().map((tick) => tick.slice(0, 3).trim())).toEqual(["off", "off", "on"]);
  });

  test("a message said during a load stays; one from before is hidden while loading and then cleared", async () => {
    await showPanel();
    shell.fail("game_choose_folders", "disk full");
    fireEvent.click(box(/_classic_/));
    await settle();
    expect(messageLine().textContent).toBe("Something went wrong.");
    const [finds, reads] = await slowLoad();
    expect(messageLine().getAttribute("aria-hidden")).toBe("true");
    await act(async () => {
      reads[0]!.answer([RETAIL]);
      finds[0]!.answer(three);
    });
    expect(messageLine().textContent).toBe("");

    const [finds2, reads2] = await slowLoad();
    shell.answer("game_pick_folder", { outcome: "notWow" });
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(messageLine().textContent).toBe("That isn't a World of Warcraft folder.");
    expect(messageLine().getAttribute("aria-hidden")).toBeNull();
    await act(async () => {
      reads2[0]!.answer([RETAIL]);
      finds2[0]!.answer(three);
    });
    expect(messageLine().textContent).toBe("That isn't a World of Warcraft folder.");
  });
});

describe("gone folders", () => {
  const gone = () => document.getElementById("settings-wow-folder-missing")!;
  const mark = () => gone().querySelector("[data-state]")!.getAttribute("data-state");

  test.each([
    ["one", [RETAIL], "This folder is gone. Choose where it is now, or untick it."],
    ["several", [RETAIL, CLASSIC], "These folders are gone. Choose where they are now, or untick them."],
  ])("%s chosen folder gone shows under Not found, ticked, with the gone text", async (_, chosen, text) => {
    stored = chosen;
    await showPanel(viewOf(wowFolder("E:\\WoW")));
    expect(gone().textContent).toBe(`Not found${text}`);
    expect(mark()).toBe("needsYou");
    expect(screen.getAllByRole("checkbox").map((row) => row.closest("label")!.textContent)).toEqual(
      chosen.map((path) => `${path.split("\\").at(-1)}${path}`),
    );
    expect(screen.getAllByRole("checkbox").every((row) => (row as HTMLInputElement).checked)).toBe(true);
  });

  test("unticking the only gone row keeps it, unticked, with its mark off and no text; the next load removes it", async () => {
    await showPanel(moved);
    fireEvent.click(box(/^_retail_/));
    await settle();
    expect(stored).toEqual([]);
    expect(box(/^_retail_/).checked).toBe(false);
    expect(mark()).toBe("off");
    expect(gone().textContent).toBe("Not found");
    fireEvent.click(button("Find again"));
    await settle();
    expect(document.getElementById("settings-wow-folder-missing")).toBeNull();
  });

  test("picking the new place replaces the gone folder by all its Sempral folders, ticked, and empties the group", async () => {
    const { onChanged } = await showPanel(viewOf(wowFolder(GAMES, "_classic_")));
    expect(mark()).toBe("needsYou");
    shell.answer("game_pick_folder", { outcome: "found", wowFolder: MOVED, found: moved });
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(stored).toEqual([MOVED_RETAIL, MOVED_CLASSIC]);
    expect(document.getElementById("settings-wow-folder-missing")).toBeNull();
    expect(ticks()).toEqual(["on Sempral 11.1.5_retail_", "on Sempral 4.4.2_classic_"]);
    expect(messageLine().textContent).toBe(`Added ${MOVED}.`);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  test("a gone row that a picked view finds again leaves the group for its own", async () => {
    await showPanel(viewOf(wowFolder(GAMES, "_classic_")));
    shell.answer("game_pick_folder", {
      outcome: "found",
      wowFolder: "E:\\WoW",
      found: viewOf(wowFolder(GAMES, "_retail_", "_classic_"), wowFolder("E:\\WoW")),
    });
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(writes()).toEqual([[RETAIL]]);
    expect(document.getElementById("settings-wow-folder-missing")).toBeNull();
    expect(box(/_retail_/).checked).toBe(true);
  });
});

describe("Choose folder…", () => {
  test("a pick answered before the first load waits for it, then writes from the list it read", async () => {
    const finds = holdCalls(shell, "game_find");
    render(<WowFoldersPanel onChanged={() => {}} onDrawn={() => {}} />);
    const both = viewOf(...three.wowFolders, ...moved.wowFolders);
    shell.answer("game_pick_folder", { outcome: "found", wowFolder: MOVED, found: both });
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(writes()).toEqual([]);
    await act(async () => finds[0]!.answer(three));
    await settle();
    expect(writes()).toEqual([[RETAIL, MOVED_RETAIL, MOVED_CLASSIC]]);
    // The pick's view stands: the load does not put back the one it found.
    expect(document.getElementById("settings-wow-folder-1")!.textContent).toBe(MOVED);
    expect(ticks().filter((tick) => tick.startsWith("on"))).toHaveLength(3);
    expect(messageLine().textContent).toBe(`Added ${MOVED}.`);
  });

  test.each([
    [
      "a listed folder with nothing gone stores nothing",
      { outcome: "found", wowFolder: `${GAMES}\\`, found: three },
      "",
    ],
    ["not World of Warcraft", { outcome: "notWow" }, "That isn't a World of Warcraft folder."],
    ["a closed dialog", { outcome: "cancelled" }, ""],
    ["a failure", "fails", "Something went wrong."],
  ] as const)("%s", async (_, picked, message) => {
    const { onChanged } = await showPanel();
    if (picked === "fails") shell.fail("game_pick_folder", "no dialog");
    else shell.answer("game_pick_folder", picked);
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(writes()).toEqual([]);
    expect(onChanged).not.toHaveBeenCalled();
    expect(messageLine().textContent).toBe(message);
    expect(button("Choose folder…").getAttribute("aria-busy")).toBeNull();
  });

  test("presses while a pick runs are ignored", async () => {
    await showPanel();
    const picks = holdCalls(shell, "game_pick_folder");
    fireEvent.click(button("Choose folder…"));
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(picks).toHaveLength(1);
    expect(button("Choose folder…").getAttribute("aria-busy")).toBe("true");
  });
});
