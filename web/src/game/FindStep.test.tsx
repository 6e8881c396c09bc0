import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { holdCalls, viewOf, wowFolder } from "../../tests/game/fixtures";
import { FindStep } from "./FindStep";
import type { FindView, PickView } from "./views";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const GAMES = "C:\\Games\\World of Warcraft";
const OTHER = "D:\\WoW";
const found = viewOf(wowFolder("E:\\Empty"), wowFolder(GAMES, "_retail_", "_classic_"), wowFolder(OTHER, "_ptr_"));

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  shell.answer("game_choose_folders", null);
});
afterEach(cleanup);

async function showStep(view: FindView | "fails" = found) {
  if (view === "fails") shell.fail("game_find", "the search broke");
  else shell.answer("game_find", view);
  const onDone = vi.fn();
  render(<FindStep onDone={onDone} />);
  await settle();
  return onDone;
}

const button = (name: string) => screen.getByRole("button", { name });
const inactive = (name: string) => button(name).getAttribute("aria-disabled") === "true";
const statusLine = () => screen.getAllByRole("status")[0]!;
const messageLine = () => screen.getAllByRole("status")[1]!;
const box = (name: RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const chosen = () => shell.argsOf("game_choose_folders").map((args) => args.folders);

test("on showing it focuses its heading and finds, ticking every Sempral folder found, grouped by World of Warcraft folder", async () => {
  const finding = holdCalls(shell, "game_find");
  render(<FindStep onDone={() => {}} />);
  const heading = screen.getByRole("heading", { name: "Find World of Warcraft" });
  expect(heading.id).toBe("find-the-game");
  expect(heading.tabIndex).toBe(-1);
  expect(document.activeElement).toBe(heading);
  expect(statusLine().textContent).toBe("Finding World of Warcraft…");
  expect(statusLine().querySelector('[data-slot="spinner"]')).not.toBeNull();
  expect(inactive("Choose folder…")).toBe(true);
  expect(inactive("Skip")).toBe(false);
  expect(screen.queryByRole("button", { name: "Next" })).toBeNull();

  await settle();
  await act(async () => finding[0]!.answer(found));
  expect(statusLine().textContent).toBe("");
  const fields = screen.getByRole("group", { name: "Sync these Sempral folders" });
  // The World of Warcraft folder without Sempral folders makes no group; the numbers skip it.
  const groups = within(fields).getAllByRole("group");
  expect(groups.map((group) => group.getAttribute("aria-labelledby"))).toEqual(["wow-folder-0", "wow-folder-1"]);
  expect(document.getElementById("wow-folder-0")!.textContent).toBe(GAMES);
  expect(
    within(groups[0]!)
      .getAllByRole("checkbox")
      .map((row) => [row.closest("label")!.textContent, (row as HTMLInputElement).checked]),
  ).toEqual([
    ["Sempral 11.1.5_retail_", true],
    ["Sempral 4.4.2_classic_", true],
  ]);
  expect(box(/_ptr_/).checked).toBe(true);
  expect(button("Next").getAttribute("data-size")).toBe("main");
  expect(button("Choose folder…").getAttribute("data-variant")).toBe("outline");
  expect(button("Skip").getAttribute("data-variant")).toBe("ghost");
  expect(shell.calls.map((call) => call.cmd)).toEqual(["game_find"]);
});

test.each([
  ["nothing found", viewOf(), "Couldn't find World of Warcraft.", "", "default"],
  ["no Sempral folder", viewOf(wowFolder(GAMES), wowFolder(OTHER)), "No Sempral folder found.", "", "default"],
  ["a failed find", "fails" as const, "", "Something went wrong.", "outline"],
])(
  "%s: the status and message lines, and pick leads only when there is a view",
  async (_, view, status, message, look) => {
    await showStep(view);
    expect(statusLine().textContent).toBe(status);
    expect(messageLine().textContent).toBe(message);
    expect(screen.queryByRole("group")).toBeNull();
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
    expect(inactive("Choose folder…")).toBe(false);
    expect(button("Choose folder…").getAttribute("data-variant")).toBe(look);
    expect(button("Choose folder…").getAttribute("data-size")).toBe(look === "default" ? "main" : "default");
  },
);

describe("Next", () => {
  test("chooses the ticked folders, World of Warcraft folders in view order, then runs onDone once and stays busy", async () => {
    const onDone = await showStep();
    fireEvent.click(box(/_classic_/));
    expect(box(/_classic_/).checked).toBe(false);
    fireEvent.click(button("Next"));
    await settle();
    expect(chosen()).toEqual([[`${GAMES}\\_retail_`, `${OTHER}\\_ptr_`]]);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect([inactive("Next"), inactive("Skip")]).toEqual([true, true]);
    expect(button("Next").getAttribute("aria-busy")).toBe("true");
    expect(box(/_retail_/).matches(":disabled")).toBe(true);
    fireEvent.click(button("Next"));
    fireEvent.click(button("Skip"));
    await settle();
    expect(chosen()).toHaveLength(1);
  });

  test("unticking every row makes it inactive; ticking one again brings it back", async () => {
    await showStep();
    for (const row of screen.getAllByRole("checkbox")) fireEvent.click(row);
    expect(inactive("Next")).toBe(true);
    fireEvent.click(button("Next"));
    await settle();
    expect(chosen()).toEqual([]);
    fireEvent.click(box(/_ptr_/));
    expect(inactive("Next")).toBe(false);
  });

  test("a failed choice says so, stays on the step and can be tried again", async () => {
    const onDone = await showStep();
    shell.fail("game_choose_folders", "disk full");
    fireEvent.click(button("Next"));
    await settle();
    expect(messageLine().textContent).toBe("Something went wrong.");
    expect(onDone).not.toHaveBeenCalled();
    expect(inactive("Next")).toBe(false);
    shell.answer("game_choose_folders", null);
    fireEvent.click(button("Next"));
    expect(messageLine().textContent).toBe("");
    await settle();
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

test.each([
  ["a view", found],
  ["nothing found", viewOf()],
  ["a failed find", "fails" as const],
])("Skip with %s chooses the empty list, then runs onDone", async (_, view) => {
  const onDone = await showStep(view);
  fireEvent.click(button("Skip"));
  await settle();
  expect(chosen()).toEqual([[]]);
  expect(onDone).toHaveBeenCalledTimes(1);
});

describe("Choose folder…", () => {
  const pickFound = (wowFolder: string, view: FindView): PickView => ({ outcome: "found", wowFolder, found: view });
  const bigger = viewOf(...found.wowFolders, wowFolder("F:\\New WoW", "_beta_"));

  test.each([
    ["a new World of Warcraft folder", pickFound("F:\\New WoW", bigger), "Added F:\\New WoW.", 4],
    ["a folder already listed, written otherwise", pickFound("c:/games/world of warcraft/", bigger), "", 4],
    [
      "a folder that is not World of Warcraft",
      { outcome: "notWow" } as PickView,
      "That isn't a World of Warcraft folder.",
      3,
    ],
    ["a closed dialog", { outcome: "cancelled" } as PickView, "", 3],
  ])("%s", async (_, picked, message, rows) => {
    await showStep();
    fireEvent.click(box(/_classic_/));
    shell.answer("game_pick_folder", picked);
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(messageLine().textContent).toBe(message);
    expect(screen.getAllByRole("checkbox")).toHaveLength(rows);
    // What the player unticked stays unticked in the new view.
    expect(box(/_classic_/).checked).toBe(false);
    expect(box(/_retail_/).checked).toBe(true);
    expect(inactive("Skip")).toBe(false);
  });

  test("a pick into an empty step adds the folder and shows its Sempral folders; Next then leads", async () => {
    await showStep(viewOf());
    shell.answer("game_pick_folder", pickFound("F:\\New WoW", viewOf(wowFolder("F:\\New WoW", "_beta_"))));
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(messageLine().textContent).toBe("Added F:\\New WoW.");
    expect(statusLine().textContent).toBe("");
    expect(box(/_beta_/).checked).toBe(true);
    expect(button("Choose folder…").getAttribute("data-variant")).toBe("outline");
  });

  test("while a pick runs the step is busy and further presses are ignored; a failure says so and ends it", async () => {
    await showStep();
    const picks = holdCalls(shell, "game_pick_folder");
    fireEvent.click(button("Choose folder…"));
    fireEvent.click(button("Choose folder…"));
    fireEvent.click(button("Skip"));
    fireEvent.click(button("Next"));
    await settle();
    expect(picks).toHaveLength(1);
    expect(chosen()).toEqual([]);
    expect(button("Choose folder…").getAttribute("aria-busy")).toBe("true");
    expect(inactive("Next")).toBe(true);
    expect(box(/_retail_/).matches(":disabled")).toBe(true);
    await act(async () => picks[0]!.fail("the dialog broke"));
    expect(messageLine().textContent).toBe("Something went wrong.");
    expect(inactive("Next")).toBe(false);
    expect(box(/_retail_/).matches(":disabled")).toBe(false);
    // The button that was pressed keeps the focus through it all.
    button("Choose folder…").focus();
    fireEvent.click(button("Choose folder…"));
    expect(document.activeElement).toBe(button("Choose folder…"));
    expect(messageLine().textContent).toBe("");
  });
});
