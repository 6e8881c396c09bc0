// The chat-log offer cards of the Status page in Debian's Chromium over the
// fake native side, at the window's minimum size, under the program's policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { Harness, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const RETAIL = "C:\\Program Files (x86)\\World of Warcraft\\_retail_";
const CLASSIC = "C:\\Program Files (x86)\\World of Warcraft\\_classic_";
const TRIM_FAILED = "Couldn't trim the chat log. Close WoW and try again.";

async function openCase(name: string) {
  const opened = await harness.open(`/tests/status/index.html?case=${name}`);
  await opened.page.locator('[data-slot="status-folder-cards"]').waitFor();
  await still(opened.page);
  return opened;
}

async function openOffers() {
  const opened = await openCase("chatLog");
  await opened.page.locator('[data-slot="chat-log-offers"]').waitFor();
  await opened.page.locator('[data-slot="chat-log-offers"]').scrollIntoViewIfNeeded();
  await still(opened.page);
  return opened;
}

// The folder cards above carry the same names.
const card = (page: Page, folder: string) =>
  page.locator('[data-slot="chat-log-offers"]').getByRole("listitem", { name: folder, exact: true });

/** Every offer button: its folder, its text, busy, held. */
const buttons = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-slot="chat-log-offers"] > li')].flatMap((item) =>
      [...item.querySelectorAll("button")].map((button) => ({
        folder: item.getAttribute("aria-label"),
        text: button.textContent,
        busy: button.getAttribute("aria-busy") === "true",
        held: button.hasAttribute("data-held"),
        cursor: getComputedStyle(button).cursor,
      })),
    ),
  );

test("no offers: nothing of them is drawn", async () => {
  const { page, problems } = await openCase("overview");
  expect(await page.locator('[data-slot="chat-log-offers"]').count()).toBe(0);
  expect(await page.getByRole("button", { name: "Trim it" }).count()).toBe(0);
  expect(await page.evaluate(() => window.fakeShell.argsOf("sync_chat_log_offers"))).toEqual([{}]);
  expect(problems).toEqual([]);
});

test("Trim it runs busy, with Not now and the other card's buttons held, the row pending", async () => {
  const { page, problems } = await openOffers();
  await page.screenshot({ path: `${SHOTS}chatlog-offers.png` });
  // Held until the test lets the answer through.
  await page.evaluate(() => {
    const shell = window.fakeShell;
    shell.answerWith("sync_trim_chat_log", () => new Promise((resolve) => (window.letTrimEnd = () => resolve(null))));
  });
  await card(page, RETAIL).getByRole("button", { name: "Trim it" }).click();
  await expect.poll(async () => (await buttons(page)).filter((button) => button.busy).length).toBe(1);
  const shown = await buttons(page);
  expect(shown.map(({ folder, text, busy, held }) => ({ folder, text, busy, held }))).toEqual([
    { folder: RETAIL, text: "Trim it", busy: true, held: false },
    { folder: RETAIL, text: "Not now", busy: false, held: true },
    { folder: CLASSIC, text: "Trim it", busy: false, held: true },
    { folder: CLASSIC, text: "Not now", busy: false, held: true },
  ]);
  expect(shown[0]!.cursor).toBe("progress");
  const marks = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('[data-slot="chat-log-offers"] [data-slot="state-mark"]')].map((mark) =>
        mark.getAttribute("data-state"),
      ),
    );
  expect(await marks()).toEqual(["pending", "waiting"]);

  // Presses meanwhile are ignored.
  await card(page, CLASSIC).getByRole("button", { name: "Not now" }).click();
  expect(await page.evaluate(() => window.fakeShell.argsOf("sync_chat_log_not_now"))).toEqual([]);
  await page.screenshot({ path: `${SHOTS}chatlog-trimming.png` });

  await page.evaluate(() => window.letTrimEnd());
  await expect.poll(() => card(page, RETAIL).count()).toBe(0);
  expect((await buttons(page)).map(({ busy, held }) => ({ busy, held }))).toEqual([
    { busy: false, held: false },
    { busy: false, held: false },
  ]);
  expect(problems).toEqual([]);
});

test("a failed trim says so under its card, not before 500 ms after the press", async () => {
  const { page, problems } = await openOffers();
  // The classic folder's trim fails at once.
  await page.evaluate(() => window.fakeShell.fail("sync_trim_chat_log", "WoW is running"));
  const button = card(page, CLASSIC).getByRole("button", { name: "Trim it" });
  const shownAfter = await button.evaluate(
    (element, text) =>
      new Promise<number>((resolve) => {
        const pressed = performance.now();
        const watch = new MutationObserver(() => {
          if (!document.body.textContent!.includes(text)) return;
          watch.disconnect();
          resolve(performance.now() - pressed);
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });
        (element as HTMLButtonElement).click();
      }),
    TRIM_FAILED,
  );
  expect(shownAfter).toBeGreaterThanOrEqual(500);
  expect(shownAfter).toBeLessThan(700);
  expect(await card(page, CLASSIC).getByText(TRIM_FAILED).count()).toBe(1);
  expect(await card(page, RETAIL).getByText(TRIM_FAILED).count()).toBe(0);
  await still(page);
  await page.screenshot({ path: `${SHOTS}chatlog-trim-failed.png` });
  expect(problems).toEqual([]);
});

test("two offers, one answered: its card goes, the focus moves to the page's first control without scrolling", async () => {
  const { page, problems } = await openOffers();
  const scrolled = await page.evaluate(() => window.scrollY);
  expect(scrolled).toBeGreaterThan(0);
  await card(page, RETAIL).getByRole("button", { name: "Not now" }).click();
  await expect.poll(() => card(page, RETAIL).count()).toBe(0);
  expect(await page.evaluate(() => window.fakeShell.argsOf("sync_chat_log_not_now"))).toEqual([{ folder: RETAIL }]);

  const focused = await page.evaluate(() => {
    const element = document.activeElement as HTMLElement;
    return { text: element.textContent, top: element.getBoundingClientRect().bottom };
  });
  expect(focused.text).toBe("Sync now");
  // Still above the window: the focus moved, the page did not.
  expect(focused.top).toBeLessThan(0);
  expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(0);

  expect(await card(page, CLASSIC).getByRole("button").allTextContents()).toEqual(["Trim it", "Not now"]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}chatlog-one-answered.png` });
  expect(problems).toEqual([]);
});

declare global {
  interface Window {
    /** Lets a held trim answer. */
    letTrimEnd: () => void;
  }
}
