import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { holdCalls, viewOf, wowFolder } from "../../tests/game/fixtures";
import { GoneFolderChooser } from "./GoneFolderChooser";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const GONE = "C:\\Games\\World of Warcraft\\_retail_";
const KEPT = "E:\\Other\\_ptr_";
const MOVED = "D:\\World of Warcraft";
const moved = viewOf(wowFolder(MOVED, "_retail_", "_classic_"), wowFolder("F:\\Empty"));

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  shell.answer("game_chosen_folders", [KEPT, GONE.toLowerCase()]);
  shell.answer("game_choose_folders", null);
});
afterEach(cleanup);

function show() {
  const onChanged = vi.fn();
  render(<GoneFolderChooser goneFolder={GONE} onChanged={onChanged} />);
  const button = screen.getByRole("button", { name: "Choose folder…" });
  expect(button.getAttribute("data-variant")).toBe("secondary");
  return { onChanged, button };
}
const message = () => screen.getByRole("status").textContent;
const stored = () => shell.argsOf("game_choose_folders").map((args) => args.folders);

test("a pick of the new place stores its Sempral folders in the gone folder's stead, then runs onChanged", async () => {
  const { onChanged, button } = show();
  shell.answer("game_pick_folder", { outcome: "found", wowFolder: MOVED, found: moved });
  fireEvent.click(button);
  await settle();
  expect(stored()).toEqual([[KEPT, `${MOVED}\\_retail_`, `${MOVED}\\_classic_`]]);
  expect(onChanged).toHaveBeenCalledTimes(1);
  expect(message()).toBe("");
});

test("chosen folders never chosen count as none", async () => {
  shell.answer("game_chosen_folders", null);
  const { button } = show();
  shell.answer("game_pick_folder", { outcome: "found", wowFolder: MOVED, found: moved });
  fireEvent.click(button);
  await settle();
  expect(stored()).toEqual([[`${MOVED}\\_retail_`, `${MOVED}\\_classic_`]]);
});

test.each([
  [
    "a folder without Sempral folders",
    { answer: { outcome: "found", wowFolder: "F:\\Empty", found: moved } },
    "No Sempral folder found.",
  ],
  ["not World of Warcraft", { answer: { outcome: "notWow" } }, "That isn't a World of Warcraft folder."],
  ["a closed dialog", { answer: { outcome: "cancelled" } }, ""],
  ["a failed pick", { failPick: true }, "Something went wrong."],
  [
    "a failed read",
    { answer: { outcome: "found", wowFolder: MOVED, found: moved }, failRead: true },
    "Something went wrong.",
  ],
  [
    "a failed store",
    { answer: { outcome: "found", wowFolder: MOVED, found: moved }, failStore: true },
    "Something went wrong.",
  ],
])("%s: nothing changes and the line says why", async (_, how, text) => {
  const { onChanged, button } = show();
  if ("failPick" in how) shell.fail("game_pick_folder", "no dialog");
  else shell.answer("game_pick_folder", how.answer);
  if ("failRead" in how) shell.fail("game_chosen_folders", "unreadable");
  if ("failStore" in how) shell.fail("game_choose_folders", "disk full");
  fireEvent.click(button);
  await settle();
  expect(message()).toBe(text);
  expect(onChanged).not.toHaveBeenCalled();
  if (!("failStore" in how)) expect(stored()).toEqual([]);
});

test("presses while it works are ignored; the next press clears the old message", async () => {
  const { button } = show();
  const picks = holdCalls(shell, "game_pick_folder");
  fireEvent.click(button);
  fireEvent.click(button);
  await settle();
  expect(picks).toHaveLength(1);
  expect(button.getAttribute("aria-busy")).toBe("true");
  await act(async () => picks[0]!.answer({ outcome: "notWow" }));
  expect(message()).toBe("That isn't a World of Warcraft folder.");
  fireEvent.click(button);
  expect(message()).toBe("");
});
