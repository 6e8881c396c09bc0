// The Status page and the notices' copy chips in Debian's Chromium over the
// fake native side, inside a stand-in of the frame, at the window's minimum
// size, served under the program's policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { Harness, MIN_WINDOW, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/status/index.html";
// The header's bottom, and the middle of the window below the room the page
// keeps under the header when it scrolls an element into view.
const HEADER = 52;
const MIDDLE = (72 + MIN_WINDOW.height) / 2;

async function openCase(name: string, forcedColors = false, permissions: string[] = []) {
  const opened = await harness.open(`${PAGE}?case=${name}`, forcedColors, permissions);
  await opened.page.locator('[data-slot="status-folder-cards"], #status-no-folder').first().waitFor();
  await still(opened.page);
  return opened;
}

const reported = (page: Page) => page.evaluate(() => window.reported);
const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");
const box = (page: Page, id: string) =>
  page.evaluate((target) => {
    const rect = document.getElementById(target)!.getBoundingClientRect();
    return { top: rect.top, bottom: rect.bottom, middle: (rect.top + rect.bottom) / 2 };
  }, id);
const scrollRoom = (page: Page) =>
  page.evaluate(() => ({ y: window.scrollY, max: document.documentElement.scrollHeight - window.innerHeight }));

/** Every element that reaches past the window's sides. */
const overflowing = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((element) => {
        const rect = element.getBoundingClientRect();
        return rect.width > 0 && (rect.left < -0.5 || rect.right > window.innerWidth + 0.5);
      })
      .map((element) => `${element.tagName} ${element.id} ${element.className}`.trim()),
  );

test.each([
  ["overview", ["status-heading", "status-folders", "status-folder-0-addon", "status-folder-0-account-1-line-0", "status-general-0"]],
  [
    "attention",
    [
      "status-call-out",
      "status-folder-0-account-0-line-0",
      "status-folder-0-line-0",
      "status-folder-1-addon",
      "status-folder-2-addon",
      "status-character-Player-1403-0A1B2C3D",
      "new-folder-0",
    ],
  ],
  ["why", ["status-why"]],
  ["noFolder", ["status-no-folder", "status-call-out"]],
  ["copyLine", ["copy-line:id-MOVED"]],
])("%s: the ids stand, nothing is wider than the window", async (name, ids) => {
  const { page, problems } = await openCase(name);
  for (const id of ids) expect(await page.evaluate((target) => document.getElementById(target) !== null, id), id).toBe(true);
  expect(await overflowing(page)).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(MIN_WINDOW.width);
  expect(await focusedId(page)).toBe("status-heading");
  await page.screenshot({ path: `${SHOTS}status-${name}.png`, fullPage: true });
  expect(problems).toEqual([]);
});

test.each([
  ["why", "status-why"],
  ["noFolder", "status-no-folder"],
  ["gone", "status-call-out status-folder-0-addon status-folder-1-addon"],
])("%s: Sync now is disabled and described by the element that says why", async (name, describedBy) => {
  const { page, problems } = await openCase(name);
  const button = page.getByRole("button", { name: "Sync now" });
  expect(await button.isDisabled()).toBe(true);
  expect(await button.getAttribute("aria-describedby")).toBe(describedBy);
  for (const id of describedBy.split(" ")) {
    expect(await page.evaluate((target) => document.getElementById(target) !== null, id), id).toBe(true);
  }
  if (name === "noFolder") {
    await page.getByRole("button", { name: /^No Sempral folder$/ }).click();
    await page.getByRole("button", { name: /^No Sempral folder is synced/ }).click();
    expect(await reported(page)).toEqual(["choose folders", "choose folders"]);
  }
  expect(problems).toEqual([]);
});

test("the call-out in its order; each entry brings its element to the middle and focuses it", async () => {
  const { page, problems } = await openCase("attention");
  const entries = page.locator("#status-call-out button");
  expect(await page.locator("#status-call-out").getByText("5 things need you").count()).toBe(1);
  expect(await entries.allTextContents()).toEqual([
    "Ysolde: claim declined",
    "COPIED: copied from another PC",
    "C:\\Program Files (x86)\\World of Warcraft\\_retail_: Data.lua is read-only",
    "D:\\Games\\World of Warcraft\\_retail_ is gone",
    "_classic_: Tessary Keepmark didn't install",
  ]);
  const targets = [
    "status-character-Player-1403-0A1B2C3D",
    "status-folder-0-account-0-line-0",
    "status-folder-0-line-0",
    "status-folder-1-addon",
    "status-folder-2-addon",
  ];
  for (const [i, target] of targets.entries()) {
    await page.evaluate(() => window.scrollTo({ top: 0, behavior: "instant" }));
    await entries.nth(i).click();
    expect(await focusedId(page)).toBe(target);
    const shown = await box(page, target);
    expect(shown.top).toBeGreaterThanOrEqual(HEADER);
    expect(shown.bottom).toBeLessThanOrEqual(MIN_WINDOW.height);
    // In the middle, unless the page cannot scroll that far.
    const { y, max } = await scrollRoom(page);
    if (y > 0 && y < max) expect(Math.abs(shown.middle - MIDDLE)).toBeLessThanOrEqual(2);
  }
  await page.screenshot({ path: `${SHOTS}status-call-out-pressed.png` });

  // The lines under the call-out lead to the take-over and to the offered folder.
  await page.getByRole("button", { name: /^_classic_era_: let Tessary update the addon\?$/ }).click();
  expect(await focusedId(page)).toBe("status-folder-3-addon");
  await page.getByRole("button", { name: /^New Sempral folder: _ptr_$/ }).click();
  expect(await focusedId(page)).toBe("new-folder-0");
  expect(problems).toEqual([]);
});

test("a copy line opens the questions; once the sheet has gone the focus is back on it", async () => {
  const { page, problems } = await openCase("copyLine");
  const line = page.getByRole("button", { name: /^Which copy of MOVED do you play\?$/ });
  await line.click();
  await page.locator('[data-slot="sheet-content"]').waitFor();
  expect(await reported(page)).toEqual(["ask, focus on copy-line:id-MOVED"]);
  await page.getByRole("button", { name: /^I play / }).waitFor();
  await still(page);
  await page.screenshot({ path: `${SHOTS}status-copy-question.png` });

  await page.keyboard.press("Escape");
  await expect.poll(() => page.locator('[data-slot="sheet-content"]').count()).toBe(0);
  await expect.poll(() => focusedId(page)).toBe("copy-line:id-MOVED");
  expect(problems).toEqual([]);
});

test("after the questions close, the first answered row has the focus, scrolled below the header", async () => {
  const { page, problems } = await openCase("questions");
  const zed = "status-folder-2-account-1";
  expect((await box(page, zed)).top).toBeGreaterThan(MIN_WINDOW.height);
  await page.evaluate(() => window.openQuestions());
  await page.getByRole("button", { name: "Yes, upload it" }).click();
  await page.getByText("Uploads as yours.").waitFor();
  await page.getByRole("button", { name: "Done" }).click();
  await expect.poll(() => page.locator('[data-slot="sheet-content"]').count()).toBe(0);

  await expect.poll(() => focusedId(page)).toBe(zed);
  const shown = await box(page, zed);
  expect(shown.top).toBeGreaterThanOrEqual(HEADER + 8);
  expect(shown.bottom).toBeLessThanOrEqual(MIN_WINDOW.height);
  expect(await page.locator(`#${zed} [data-slot="row-value"]`).textContent()).toBe("Not synced yet");
  await still(page);
  await page.screenshot({ path: `${SHOTS}status-after-questions.png` });
  expect(problems).toEqual([]);
});

test("askFor brings the account's row to the middle and focuses it, then asks", async () => {
  const { page, problems } = await openCase("questions");
  await page.evaluate(() => window.askFor("id-B3"));
  await expect.poll(() => reported(page)).toEqual(["asked for", "ask, focus on status-folder-1-account-2"]);
  const shown = await box(page, "status-folder-1-account-2");
  expect(Math.abs(shown.middle - MIDDLE)).toBeLessThanOrEqual(2);
  expect(problems).toEqual([]);
});

test("a chip copies its command and says Ready to paste for 1.8 s, moving to the next chip copied, in the same room", async () => {
  const { page, problems } = await openCase("attention", false, ["clipboard-read", "clipboard-write"]);
  const line = page.locator("#status-folder-0-account-0-line-0");
  const chips = line.getByRole("button");
  expect(await chips.evaluateAll((all) => all.map((chip) => chip.getAttribute("aria-label")))).toEqual([
    "/tkm sync newid",
    "/reload",
  ]);
  const boxes = async () => [await line.boundingBox(), await chips.nth(0).boundingBox(), await chips.nth(1).boundingBox()];
  await line.scrollIntoViewIfNeeded();
  const before = await boxes();
  const saying = () => chips.evaluateAll((all) => all.map((chip) => chip.hasAttribute("data-ready")));

  await chips.nth(0).click();
  await expect.poll(saying).toEqual([true, false]);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("/tkm sync newid");
  expect(await boxes()).toEqual(before);
  await still(page);
  await line.screenshot({ path: `${SHOTS}status-chip-ready.png` });

  await page.waitForTimeout(600);
  await chips.nth(1).click();
  const clicked = Date.now();
  await expect.poll(saying).toEqual([false, true]);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("/reload");
  expect(await boxes()).toEqual(before);
  await expect.poll(saying, { timeout: 4000, interval: 25 }).toEqual([false, false]);
  const shown = Date.now() - clicked;
  expect(shown).toBeGreaterThanOrEqual(1750);
  expect(shown).toBeLessThan(2400);
  expect(await boxes()).toEqual(before);
  expect(problems).toEqual([]);
});

/** The room between the second chip and the full stop that follows it. */
const gapBeforeStop = (page: Page) =>
  page.evaluate(() => {
    const chip = document.querySelectorAll<HTMLElement>("#status-folder-0-account-0-line-0 [data-slot='copy-chip']")[1]!;
    const stop = chip.nextSibling!;
    const range = document.createRange();
    range.selectNodeContents(stop);
    return { gap: range.getBoundingClientRect().left - chip.getBoundingClientRect().right, text: stop.textContent };
  });

test("the chip keeps a small gap from the punctuation after it, wider under forced colours", async () => {
  const plain = await openCase("attention");
  expect(await gapBeforeStop(plain.page)).toEqual({ gap: 2, text: "." });
  expect(plain.problems).toEqual([]);
  await harness.closePage();

  const forced = await openCase("attention", true);
  expect(await gapBeforeStop(forced.page)).toEqual({ gap: 4, text: "." });
  await forced.page.locator("#status-folder-0-account-0-line-0").scrollIntoViewIfNeeded();
  await forced.page.screenshot({ path: `${SHOTS}status-forced-colors.png` });
  expect(forced.problems).toEqual([]);
});
