// The account screens in Debian's Chromium over the fake native side, at the
// window's minimum size, served under the program's policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { Harness, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/sync/index.html";

const focusedName = (page: Page) =>
  page.evaluate(() => {
    const focused = document.activeElement!;
    const labels = focused.getAttribute("aria-labelledby");
    if (labels === null) return focused.textContent;
    return labels
      .split(" ")
      .map((id) => document.getElementById(id)!.textContent)
      .join(" ");
  });
const argsOf = (page: Page, cmd: string) => page.evaluate((name) => window.fakeShell.argsOf(name), cmd);
const reported = (page: Page) => page.evaluate(() => window.reported);

test("the questions by keyboard alone: answers, a copy choice and Done, with the focus moving on", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=step`);
  await page.getByRole("button", { name: "Done" }).waitFor();
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("yours-step");
  await still(page);
  await page.screenshot({ path: `${SHOTS}questions-step.png`, fullPage: true });

  await page.keyboard.press("Tab");
  expect(await focusedName(page)).toBe("Yes, upload it");
  await page.keyboard.press("Enter");
  await expect
    .poll(() => focusedName(page))
    .toBe("Bellamy is in two folders: _retail_ and _classic_. Which one do you play?");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  expect(await focusedName(page)).toBe("I play _classic_");
  await page.keyboard.press("Enter");
  // The same card now asks whether the chosen copy is the player's.
  await expect.poll(() => focusedName(page)).toBe("You play _classic_. Upload Bellamy as yours?");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  expect(await focusedName(page)).toBe("No");
  await page.keyboard.press("Enter");
  await expect.poll(() => focusedName(page)).toBe("Upload Castor as yours?");
  await still(page);
  await page.screenshot({ path: `${SHOTS}questions-step-answered.png`, fullPage: true });

  // Past the last question's buttons to Done; Dunmore is left open.
  for (let i = 0; i < 5; i++) await page.keyboard.press("Tab");
  expect(await focusedName(page)).toBe("Done");
  await page.keyboard.press("Enter");
  await expect.poll(() => reported(page)).toEqual(["leaving", "done"]);
  expect(await argsOf(page, "sync_answer")).toEqual([
    { installId: "id-Aldric", yours: true },
    { installId: "id-Bellamy", yours: false },
    { installId: "id-Castor", yours: true },
    { installId: "id-Dunmore", yours: true },
  ]);
  expect(await argsOf(page, "sync_choose_copy")).toEqual([
    {
      installId: "id-Bellamy",
      path: "C:\\Program Files (x86)\\World of Warcraft\\_classic_\\WTF\\Account\\Bellamy\\SavedVariables\\TessaryKeepmark.lua",
    },
  ]);
  expect(problems).toEqual([]);
});

test("Escape in the sheet finishes as Done does: every open yours question is answered as the player's", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=sheet`);
  const title = page.locator('[data-slot="sheet-title"]');
  await page.getByRole("button", { name: "Skip" }).waitFor();
  expect(await title.evaluate((element) => element === document.activeElement)).toBe(true);
  await still(page);
  await page.screenshot({ path: `${SHOTS}questions-sheet.png` });

  await page.keyboard.press("Escape");
  await expect.poll(() => reported(page)).toEqual(["leaving", "done"]);
  expect(await argsOf(page, "sync_answer")).toEqual([
    { installId: "id-Aldric", yours: true },
    { installId: "id-Castor", yours: true },
    { installId: "id-Dunmore", yours: true },
  ]);
  await expect.poll(() => page.locator('[data-slot="sheet-content"]').count()).toBe(0);
  expect(problems).toEqual([]);
});

test("a click on a new control within 4 px of the click that led here is dropped for a second; 5 px away it is taken", async () => {
  // Where the first question's Yes lands at this size.
  const measured = await harness.open(`${PAGE}?screen=step`);
  const box = (await measured.page.getByRole("button", { name: "Yes, upload it" }).first().boundingBox())!;
  const [x, y] = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
  await harness.closePage();

  const clickAfterArrival = async (dx: number, wait: number) => {
    const { page, problems } = await harness.open(`${PAGE}?screen=step&from=${x},${y}`);
    await page.getByRole("button", { name: "Yes, upload it" }).first().waitFor();
    if (wait > 0) await page.waitForTimeout(wait);
    await page.mouse.click(x + dx, y);
    // Long enough for the answer to be sent if the click was taken.
    await page.waitForTimeout(200);
    const sent = await argsOf(page, "sync_answer");
    expect(problems).toEqual([]);
    await harness.closePage();
    return sent.length;
  };
  expect(await clickAfterArrival(4, 0)).toBe(0);
  expect(await clickAfterArrival(5, 0)).toBe(1);
  expect(await clickAfterArrival(4, 1_100)).toBe(1);
});

test("the sheet keeps its height while questions remain, also after a resize, and lets it go once none is open", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=sheet`);
  // Tall enough that the sheet is not held by the window's height.
  await page.setViewportSize({ width: 800, height: 1000 });
  const sheet = page.locator('[data-slot="sheet-content"]');
  const questions = page.locator('[data-slot="accounts-questions"]');
  await page.getByRole("button", { name: "Skip" }).waitFor();
  await still(page);
  const top = () => sheet.evaluate((element) => element.getBoundingClientRect().top);
  const height = () => questions.evaluate((element) => element.getBoundingClientRect().height);
  const [firstTop, firstHeight] = [await top(), await height()];

  // Narrower, the questions wrap onto more lines and their floor rises with
  // them; wider again, it holds.
  await page.setViewportSize({ width: 360, height: 1000 });
  await expect.poll(height).toBeGreaterThan(firstHeight);
  const narrow = await height();
  await page.setViewportSize({ width: 800, height: 1000 });
  await expect.poll(top).toBeLessThan(firstTop);
  expect(await height()).toBeGreaterThanOrEqual(narrow);
  const [wideTop, wideHeight] = [await top(), await height()];

  // An answered item is shorter than the question it replaces.
  await page.getByRole("button", { name: "Yes, upload it" }).first().click();
  await page.getByText("Uploads as yours.").waitFor();
  expect([await top(), await height()]).toEqual([wideTop, wideHeight]);

  await page.getByRole("button", { name: "I play _retail_" }).click();
  await page.getByText("You play _retail_.").waitFor();
  expect(await top()).toBe(wideTop);
  for (const name of ["Yes, upload it", "Yes, upload it", "No"]) {
    await page.getByRole("button", { name }).first().click();
    await page.waitForTimeout(50);
  }
  await expect.poll(() => page.getByRole("button", { name: "Skip" }).count()).toBe(0);
  // No question is open: the sheet takes the height of what it shows.
  await expect.poll(top).toBeGreaterThan(wideTop);
  await still(page);
  await page.screenshot({ path: `${SHOTS}questions-sheet-answered.png` });
  expect(problems).toEqual([]);
});

test("the Settings panels: every kind of account row, and the backups confirmation with Cancel focused and Escape closing it", async () => {
  const { page, problems } = await harness.open(`${PAGE}?screen=settings&case=settings`);
  await page.getByRole("switch").first().waitFor();
  expect(
    await page.getByRole("switch").evaluateAll((switches) =>
      switches.map((element) => [element.id, element.getAttribute("aria-checked")]),
    ),
  ).toEqual([
    ["upload-as-mine-0", "true"],
    ["upload-as-mine-3", "false"],
  ]);
  await page.getByRole("button", { name: /^Rhea in _classic_/ }).click();
  expect(await reported(page)).toEqual(["ask id-Rhea"]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}accounts-panel.png`, fullPage: true });

  const opener = page.getByRole("button", { name: "Delete local backups" });
  await opener.focus();
  await page.keyboard.press("Enter");
  const group = page.getByRole("group", {
    name: "Delete every backup Tessary keeps of your WoW accounts' saved data on this PC? This can't be undone.",
  });
  await group.waitFor();
  expect(await focusedName(page)).toBe("Cancel");
  expect(await opener.isDisabled()).toBe(true);
  // The confirmation is wholly in view.
  const box = (await group.boundingBox())!;
  expect(box.y + box.height).toBeLessThanOrEqual(600);
  await still(page);
  await page.screenshot({ path: `${SHOTS}backups-confirmation.png` });

  await page.keyboard.press("Escape");
  await expect.poll(() => group.count()).toBe(0);
  expect(await focusedName(page)).toBe("Delete local backups");
  expect(await argsOf(page, "sync_delete_backups")).toEqual([]);

  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByText("Backups deleted.").waitFor();
  expect(await focusedName(page)).toBe("Delete local backups");
  expect(await argsOf(page, "sync_delete_backups")).toEqual([{}]);
  expect(problems).toEqual([]);
});
