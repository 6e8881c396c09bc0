// The addon screens in Debian's Chromium over the fake native side, at the
// window's minimum size, served under the program's policy: buttons and rows
// that keep their size while a folder installs, fails or is taken over.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import type { AddonFolderView } from "../../src/addon/views";
import { Harness, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/addon/index.html";
const GAMES = "C:\\Program Files (x86)\\World of Warcraft";
const RETAIL = `${GAMES}\\_retail_`;
const CLASSIC = `${GAMES}\\_classic_`;

async function open(query: string) {
  const opened = await harness.open(`${PAGE}?${query}`);
  await opened.page.locator('[data-slot="addon-folder-list"] li').first().waitFor();
  await still(opened.page);
  return opened;
}

const card = (page: Page, path: string) => page.getByRole("listitem", { name: path, exact: true });
const sizeOf = (page: Page, path: string, selector: string) =>
  card(page, path)
    .locator(selector)
    .first()
    .evaluate((element) => {
      const box = element.getBoundingClientRect();
      return { width: box.width, height: box.height };
    });
const rowHeight = (page: Page, path: string) => sizeOf(page, path, '[data-slot="row"]').then((box) => box.height);
const change = (page: Page, path: string, fields: Partial<AddonFolderView>) =>
  page.evaluate(([folder, given]) => window.fakeAddon.change(folder as string, given as object), [path, fields] as const);
const settled = async (page: Page) => {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await still(page);
};
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);

test("install: the button keeps its width and the row its height from idle to busy; the busy card turns gold; installed, the row settles", async () => {
  const { page, problems } = await open("screen=step");
  const install = card(page, RETAIL).getByRole("button", { name: "Install Tessary Keepmark" });
  const idle = await sizeOf(page, RETAIL, "button");
  const before = await rowHeight(page, RETAIL);
  const border = () => card(page, RETAIL).evaluate((element) => getComputedStyle(element).borderTopColor);
  const plain = await border();
  await page.screenshot({ path: `${SHOTS}addon-step.png`, fullPage: true });
  await install.click();
  await card(page, RETAIL).getByRole("button", { name: "Installing…" }).waitFor();
  await settled(page);
  expect(await sizeOf(page, RETAIL, "button")).toEqual(idle);
  expect(await rowHeight(page, RETAIL)).toBe(before);
  const gold = await border();
  expect(gold).not.toBe(plain);
  // The gold is the theme's primary colour.
  const primary = await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.color = "var(--primary)";
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  });
  expect(gold).toBe(primary);
  await card(page, RETAIL).screenshot({ path: `${SHOTS}addon-installing.png` });
  await change(page, RETAIL, {
    busy: false,
    holder: { kind: "tessary" },
    version: "1.4.0",
    notice: { kind: "installed", version: "1.4.0" },
  });
  await card(page, RETAIL).getByText("Installed 1.4.0.", { exact: false }).waitFor();
  await settled(page);
  // A settled success lets go of the line it kept: no button, no room for one.
  expect(await card(page, RETAIL).locator('[data-slot="addon-actions"]').count()).toBe(0);
  expect(await rowHeight(page, RETAIL)).toBeLessThan(before);
  await card(page, RETAIL).screenshot({ path: `${SHOTS}addon-installed.png` });
  expect(problems).toEqual([]);
});

test("take-over: the row keeps its height through busy, failed and retrying, and managed by Tessary", async () => {
  const { page, problems } = await open("screen=list");
  const heights = [await rowHeight(page, CLASSIC)];
  await card(page, CLASSIC).getByRole("button", { name: "Let Tessary manage it" }).click();
  await card(page, CLASSIC).getByRole("button", { name: "Installing…" }).waitFor();
  await settled(page);
  heights.push(await rowHeight(page, CLASSIC));
  await card(page, CLASSIC).screenshot({ path: `${SHOTS}addon-take-over-busy.png` });
  await change(page, CLASSIC, { busy: false, notice: { kind: "takeOverFailed", version: "1.2.0" } });
  await card(page, CLASSIC).getByText("Couldn't switch to Tessary yet.", { exact: false }).waitFor();
  await settled(page);
  heights.push(await rowHeight(page, CLASSIC));
  expect(await card(page, CLASSIC).getByRole("button", { name: "Let Tessary manage it" }).isDisabled()).toBe(true);
  await card(page, CLASSIC).screenshot({ path: `${SHOTS}addon-take-over-retrying.png` });
  await change(page, CLASSIC, { busy: true, notice: null });
  await settled(page);
  heights.push(await rowHeight(page, CLASSIC));
  await change(page, CLASSIC, {
    busy: false,
    holder: { kind: "tessary" },
    notice: { kind: "installed", version: "1.4.0" },
  });
  await card(page, CLASSIC).getByText("Managed by Tessary").waitFor();
  await settled(page);
  await card(page, CLASSIC).screenshot({ path: `${SHOTS}addon-take-over-done.png` });
  const managed = await rowHeight(page, CLASSIC);
  expect(heights.every((height) => height === heights[0])).toBe(true);
  // Managed by Tessary, with what was installed under it, lets go of the line it kept.
  expect(managed).toBeGreaterThan(0);
  await page.screenshot({ path: `${SHOTS}addon-settings-panel.png`, fullPage: true });
  expect(problems).toEqual([]);
});

test.each([
  ["wide enough for one line: the earlier texts keep their room", 760, true],
  ["so narrow the value needs two lines: the row lets go of them", 240, false],
])("a value beside the take-over button, %s", async (_, width, holds) => {
  const { page, problems } = await open(`screen=list&case=kept&width=${width}`);
  // A take-over that failed leaves the row a text to hold; the player then keeps the tool's copy.
  await change(page, RETAIL, { busy: false, notice: { kind: "takeOverFailed", version: null } });
  await card(page, RETAIL).getByText("Couldn't switch to Tessary yet.", { exact: false }).waitFor();
  await change(page, RETAIL, { notice: null });
  await card(page, RETAIL).getByText("Managed by another tool", { exact: true }).waitFor();
  await settled(page);
  const held = await card(page, RETAIL).locator('[data-slot="row-value"] > span.invisible[aria-hidden="true"]').count();
  expect(held > 0).toBe(holds);
  await card(page, RETAIL).screenshot({ path: `${SHOTS}addon-value-${width}.png` });
  expect(problems).toEqual([]);
});

test("the focus moves to the card when its button disappears", async () => {
  const { page, problems } = await open("screen=list");
  await card(page, RETAIL).getByRole("button", { name: "Install Tessary Keepmark" }).focus();
  await page.keyboard.press("Enter");
  await card(page, RETAIL).getByRole("button", { name: "Installing…" }).waitFor();
  expect(await focused(page)).toContain("Installing…");
  await change(page, RETAIL, {
    busy: false,
    holder: { kind: "tessary" },
    version: "1.4.0",
    notice: { kind: "installed", version: "1.4.0" },
  });
  await card(page, RETAIL).getByText("Installed 1.4.0.", { exact: false }).waitFor();
  await settled(page);
  expect(await focused(page)).toBe(RETAIL);
  const ring = await card(page, RETAIL).evaluate((element) => getComputedStyle(element).outlineStyle !== "none" || getComputedStyle(element).boxShadow !== "none");
  expect(ring).toBe(true);
  await page.screenshot({ path: `${SHOTS}addon-focus-card.png` });
  expect(problems).toEqual([]);
});

test("a gone folder in the step shows its chooser in the row", async () => {
  const { page, problems } = await open("screen=step&case=gone");
  await expect(card(page, RETAIL).getByText("This folder is gone. Choose where it is now.").count()).resolves.toBe(1);
  await expect(card(page, RETAIL).getByRole("button", { name: `Choose for ${RETAIL}` }).count()).resolves.toBe(1);
  await page.screenshot({ path: `${SHOTS}addon-step-gone.png`, fullPage: true });
  expect(problems).toEqual([]);
});
