// The game folder screens in Debian's Chromium over the fake native side, at
// the window's minimum size, served under the program's policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { viewOf, wowFolder } from "../game/fixtures";
import { Harness, MIN_WINDOW, SHOTS } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/game/index.html";
const GAMES = "C:\\Program Files (x86)\\World of Warcraft";

const focusedText = (page: Page) =>
  page.evaluate(() => {
    const focused = document.activeElement!;
    return (focused.closest("label") ?? focused).textContent;
  });
const argsOf = (page: Page, cmd: string) => page.evaluate((name) => window.fakeShell.argsOf(name), cmd);
const answer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([name, given]) => void window.fakeShell.answer(name as string, given), [cmd, value] as const);
const widest = (page: Page) => page.evaluate(() => document.documentElement.scrollWidth);
// Screenshots wait until the controls' transitions have ended. A transition
// that a newer one replaces is cancelled, and its promise rejects: that one
// has ended too.
const still = (page: Page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSTransition)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );

test("the find step at the minimum size: the rows scroll in their own box, keys and the mouse tick them, Next stores them", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=find&case=many`);
  const rows = page.getByRole("checkbox");
  await rows.first().waitFor();
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("find-the-game");
  expect(await rows.count()).toBe(8);
  expect(await widest(page)).toBe(MIN_WINDOW.width);

  // The box is at most the window's height less 19.5rem, and at least 7.5rem.
  const scroller = page.locator('[data-slot="folder-scroller"]');
  const box = () =>
    scroller.evaluate((element) => ({
      height: element.clientHeight,
      scrolls: element.scrollHeight > element.clientHeight,
    }));
  expect(await box()).toEqual({ height: 600 - 312, scrolls: true });
  // Everything down to the message line fits in the window.
  expect(
    await page.locator('[data-slot="message-line"]').evaluate((line) => line.getBoundingClientRect().bottom),
  ).toBeLessThanOrEqual(MIN_WINDOW.height);
  await still(page);
  await page.screenshot({ path: `${SHOTS}find-step.png` });

  // From the heading, Tab reaches the first row; Space unticks it.
  await page.keyboard.press("Tab");
  expect(await focusedText(page)).toBe("Sempral 11.1.5_retail_");
  await page.keyboard.press("Space");
  expect(await rows.first().isChecked()).toBe(false);
  // Tabbing down brings each row into view inside the box.
  for (let i = 1; i < 8; i++) await page.keyboard.press("Tab");
  expect(await focusedText(page)).toBe("Sempral PTR 11.1.7_ptr_");
  const lastRow = await page.evaluate(() => {
    const row = document.activeElement!.closest("label")!.getBoundingClientRect();
    const frame = document.querySelector('[data-slot="folder-scroller"]')!.getBoundingClientRect();
    return row.top >= frame.top - 1 && row.bottom <= frame.bottom + 1;
  });
  expect(lastRow).toBe(true);
  // A press on a row's words unticks it too.
  await page.getByText("_classic_era_").click();
  expect(await focusedText(page)).toBe("Sempral 1.15.7_classic_era_");
  await rows.last().focus();
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Next");
  await still(page);
  await page.screenshot({ path: `${SHOTS}find-step-ticked.png` });
  await page.keyboard.press("Enter");
  await expect.poll(() => page.evaluate(() => window.reported)).toEqual(["done"]);
  const [stored] = await argsOf(page, "game_choose_folders");
  expect(stored!.folders).toHaveLength(6);
  expect(stored!.folders).not.toContain(`${GAMES}\\_retail_`);
  expect(stored!.folders).not.toContain(`${GAMES}\\_classic_era_`);

  // A taller window gives the box more room.
  await page.setViewportSize({ width: 800, height: 700 });
  expect((await box()).height).toBe(700 - 312);
  expect(problems).toEqual([]);
});

test("the find step with nothing found: Choose folder… leads, and a pick adds the folder it names", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=find&case=none`);
  await page.getByText("Couldn't find World of Warcraft.").waitFor();
  const pick = page.getByRole("button", { name: "Choose folder…" });
  expect([await pick.getAttribute("data-variant"), await pick.getAttribute("data-size")]).toEqual(["default", "main"]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}find-step-none.png` });

  const picked = "F:\\World of Warcraft";
  await answer(page, "game_pick_folder", {
    outcome: "found",
    wowFolder: picked,
    found: viewOf(wowFolder(picked, "_retail_")),
  });
  await pick.click();
  await page.getByText(`Added ${picked}.`).waitFor();
  expect(await page.getByRole("checkbox").isChecked()).toBe(true);
  // The pressed button keeps the focus through the pick.
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Choose folder…");
  await still(page);
  await page.screenshot({ path: `${SHOTS}find-step-added.png` });
  expect(problems).toEqual([]);
});

test("the World of Warcraft panel at the minimum size: a gone folder needs the player until a pick of its new place replaces it", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=settings&case=settings`);
  const missing = page.locator('[role="group"]:has(#settings-wow-folder-missing)');
  await missing.waitFor();
  await expect.poll(() => page.evaluate(() => window.reported)).toEqual(["drawn"]);
  expect(await missing.textContent()).toContain("This folder is gone. Choose where it is now, or untick it.");
  const looks = await page.evaluate(() => {
    const group = document.querySelector("#settings-wow-folder-missing")!.closest('[role="group"]')!;
    const colour = (element: Element) => getComputedStyle(element).color;
    return {
      border: getComputedStyle(group.querySelector("ul")!).borderTopColor,
      title: colour(group.querySelector(".text-destructive")!),
      mark: colour(group.querySelector("[data-state]")!),
    };
  });
  expect(looks).toEqual({ border: "rgb(255, 180, 180)", title: "rgb(255, 180, 180)", mark: "rgb(255, 180, 180)" });
  expect(await widest(page)).toBe(MIN_WINDOW.width);
  await still(page);
  await page.screenshot({ path: `${SHOTS}wow-panel.png`, fullPage: true });

  // A tick shows and is stored.
  await page.getByText("Sempral 4.4.2").click();
  await expect.poll(async () => (await argsOf(page, "game_choose_folders")).length).toBe(1);
  expect(await page.evaluate(() => window.reported)).toEqual(["drawn", "changed"]);

  const moved = "G:\\Games\\World of Warcraft";
  await answer(page, "game_pick_folder", {
    outcome: "found",
    wowFolder: moved,
    found: viewOf(wowFolder(GAMES, "_retail_", "_classic_", "_ptr_"), wowFolder(moved, "_classic_era_")),
  });
  await page.getByRole("button", { name: "Choose folder…" }).click();
  await page.getByText(`Added ${moved}.`).waitFor();
  expect(await page.locator("#settings-wow-folder-missing").count()).toBe(0);
  const stored = await argsOf(page, "game_choose_folders");
  expect(stored.at(-1)!.folders).toEqual([`${GAMES}\\_retail_`, `${GAMES}\\_classic_`, `${moved}\\_classic_era_`]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}wow-panel-replaced.png`, fullPage: true });
  expect(problems).toEqual([]);
});

test("an offer answered Ignore goes, and the focus goes to the heading above without scrolling", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=offers`);
  const card = page.getByRole("listitem", { name: `${GAMES}\\_ptr_` });
  await card.waitFor();
  await still(page);
  await page.screenshot({ path: `${SHOTS}new-folder-offers.png` });
  await card.getByRole("button", { name: "Ignore" }).click();
  await expect.poll(() => card.count()).toBe(0);
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("status-folders");
  expect(await argsOf(page, "game_answer_offer")).toEqual([{ folder: `${GAMES}\\_ptr_`, sync: false }]);
  expect(problems).toEqual([]);
});
