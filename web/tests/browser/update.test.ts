// The update notice's start-screen form and Settings row in Debian's
// Chromium over the fake native side, served under the program's policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import type { UpdateView } from "../../src/update/views";
import { Harness, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/update/index.html";

async function open(query: string) {
  const opened = await harness.open(`${PAGE}?${query}`);
  await opened.page.locator("[data-update-row]").waitFor();
  await still(opened.page);
  return opened;
}

/** The window form's texts a player can see, and its width. */
const corner = (page: Page) =>
  page.locator('[data-update-notice="window"]').evaluate((notice) => {
    // Each span's own words, where they can be seen.
    const seen = [...notice.querySelectorAll("span")]
      .filter((span) => span.getClientRects().length > 0 && getComputedStyle(span).visibility !== "hidden")
      .map((span) =>
        [...span.childNodes]
          .filter((node) => node.nodeType === Node.TEXT_NODE)
          .map((node) => node.textContent)
          .join("")
          .trim(),
      )
      .filter((text) => text !== "");
    return { seen, width: notice.getBoundingClientRect().width };
  });
const setView = (page: Page, view: UpdateView) => page.evaluate((given) => window.fakeUpdate.change(given), view);
const rowButton = (page: Page) =>
  page.locator("[data-update-row] button").evaluate((button) => ({
    width: button.getBoundingClientRect().width,
    label: [...button.querySelectorAll("span span")].find((span) => getComputedStyle(span).visibility !== "hidden")?.textContent,
  }));

test.each([
  ["offered", 348, ["Tessary 1.1.0 is available.", "Update"], 316],
  ["offered", 347, ["Update Tessary"], null],
  ["failed", 348, ["Couldn't download the update.", "Try again"], 316],
  ["failed", 347, ["Update Tessary"], null],
  ["downloading", 348, ["Downloading Tessary 1.1.0…"], 316],
  ["downloading", 347, ["Downloading…"], null],
  ["ready", 347, ["Restart Tessary"], null],
])("the start screen's form, %s, in a corner %i px wide: %j", async (stage, width, seen, noticeWidth) => {
  const { page, problems } = await open(`stage=${stage}&width=${width}`);
  const shown = await corner(page);
  expect(shown.seen).toEqual(seen);
  if (noticeWidth !== null) expect(shown.width).toBe(noticeWidth);
  else expect(shown.width).toBeLessThan(316);
  if (stage === "failed" && width < 348) {
    const mark = page.locator('[data-update-notice="window"] button [data-slot="state-mark"]');
    expect(await mark.count()).toBe(1);
  }
  await page.locator("[data-corner]").screenshot({ path: `${SHOTS}update-window-${stage}-${width}.png` });
  expect(problems).toEqual([]);
});

test("the Settings row's button keeps one width across its four labels; while downloading its card turns gold-dim", async () => {
  const { page, problems } = await open("stage=offered&width=400");
  const border = () => page.locator("[data-update-row]").evaluate((row) => getComputedStyle(row).borderTopColor);
  const plain = await border();
  const widths: number[] = [];
  const views: [UpdateView, string][] = [
    [{ update: { version: "1.1.0", stage: "offered" }, failed: false, asked: false }, "Update"],
    [{ update: { version: "1.1.0", stage: "downloading" }, failed: false, asked: false }, "Downloading…"],
    [{ update: { version: "1.1.0", stage: "offered" }, failed: true, asked: true }, "Try again"],
    [{ update: { version: "1.1.0", stage: "ready" }, failed: false, asked: false }, "Restart"],
  ];
  for (const [view, label] of views) {
    await setView(page, view);
    await page.locator(`[data-update-row][data-state="${view.update!.stage === "offered" && view.failed ? "downloadFailed" : view.update!.stage}"]`).waitFor();
    await still(page);
    const button = await rowButton(page);
    expect(button.label).toBe(label);
    widths.push(button.width);
    if (label === "Downloading…") {
      const gold = await border();
      expect(gold).not.toBe(plain);
      expect(gold).toBe("rgb(107, 92, 53)");
      expect(await page.locator("[data-update-row] button").getAttribute("aria-busy")).toBe("true");
      await page.locator("[data-update-row]").screenshot({ path: `${SHOTS}update-row-downloading.png` });
    }
  }
  expect(new Set(widths).size).toBe(1);
  await page.screenshot({ path: `${SHOTS}update-page.png` });
  expect(problems).toEqual([]);
});
