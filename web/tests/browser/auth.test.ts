// The sign-in screens in Debian's Chromium over the fake native side, served
// under the program's policy: the panel in the splash, and the account menu
// in a header at the window's minimum size and at a narrow width.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";

import { Harness, MIN_WINDOW, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/auth/index.html";
const NARROW = { width: 360, height: 600 };
const LONG_NAME = "Bartholomew Ravensworth-Underhill, Keeper of the Gilded Ledger of the Eastern Kingdoms";

const argsOf = (page: Page, cmd: string) => page.evaluate((name) => window.fakeShell.argsOf(name), cmd);
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement!;
    return { slot: element.getAttribute("data-slot"), id: element.id, ring: element.matches(":focus-visible") };
  });

describe("the sign-in panel", () => {
  test.each([
    ["cancelled", "Sign-in was cancelled.", "off"],
    ["failed", "Sign-in failed.", "needsYou"],
  ])("signed out with the notice %s: its line and mark, the heading focused", async (notice, text, mark) => {
    const { page, problems } = await harness.open(`${PAGE}?screen=panel&notice=${notice}`);
    const line = page.locator('[data-slot="sign-in-status"]');
    await page.getByText(text).waitFor();
    expect(await line.locator("[data-state]").getAttribute("data-state")).toBe(mark);
    expect((await focused(page)).id).toBe("sign-in-heading");
    await still(page);
    await page.screenshot({ path: `${SHOTS}sign-in-${notice}.png` });
    expect(problems).toEqual([]);
  });

  test("signing in by keyboard: the waiting line with Cancel focused, the notice gone; a click on Cancel ends it", async () => {
    const { page, problems } = await harness.open(`${PAGE}?screen=panel&notice=timedOut`);
    await page.getByText("Sign-in timed out.").waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.getByText("Finish in your browser…").waitFor();
    expect(await page.evaluate(() => document.activeElement!.textContent)).toBe("Cancel");
    expect(await page.locator('[data-slot="sign-in-status"]').textContent()).toBe("");
    await still(page);
    await page.screenshot({ path: `${SHOTS}sign-in-waiting.png` });

    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Sign-in was cancelled.").waitFor();
    expect(await argsOf(page, "auth_cancel_sign_in")).toEqual([{}]);
    expect(problems).toEqual([]);
  });

  test("in an inert panel with the fixed signed-out view it shows, takes no focus and does nothing", async () => {
    const { page, problems } = await harness.open(`${PAGE}?screen=resume`);
    const signIn = page.getByText("Sign in with your browser");
    await signIn.waitFor();
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    const box = (await signIn.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(100);
    expect(await argsOf(page, "auth_sign_in")).toEqual([]);
    expect(await page.locator('[data-slot="sign-in-status"]').textContent()).toBe("");
    expect(problems).toEqual([]);
  });
});

describe.each([
  ["at the minimum size", MIN_WINDOW],
  ["narrow", NARROW],
])("the account menu %s", (label, size) => {
  const shot = label === "narrow" ? "-narrow" : "";

  async function openMenu(name: string) {
    const opened = await harness.open(`${PAGE}?screen=menu&name=${encodeURIComponent(name)}`);
    await opened.page.setViewportSize(size);
    const trigger = opened.page.locator('[data-slot="dropdown-menu-trigger"]');
    await trigger.click();
    const menu = opened.page.getByRole("menu");
    await menu.waitFor();
    await still(opened.page);
    return { ...opened, trigger, menu };
  }

  const parts = (page: Page) =>
    page
      .locator('[data-slot="dropdown-menu-content"] [data-slot]')
      .evaluateAll((elements) => elements.map((element) => element.getAttribute("data-slot")));

  test.each([
    ["a name that fits", "Ada", ["dropdown-menu-item"], "menu-short"],
    ["a long name", LONG_NAME, ["dropdown-menu-label", "dropdown-menu-separator", "dropdown-menu-item"], "menu-long"],
  ])("%s: what the menu holds; the chevron turned; the menu inside the window", async (_, name, expected, file) => {
    const { page, menu, trigger, problems } = await openMenu(name);
    expect(await parts(page)).toEqual(expected);
    if (expected.length > 1) expect(await page.locator('[data-slot="dropdown-menu-label"]').textContent()).toBe(name);
    expect(await trigger.locator('[data-slot="account-chevron"]').evaluate((svg) => getComputedStyle(svg).rotate)).toBe(
      "180deg",
    );
    const box = (await menu.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(size.width);
    expect(box.y + box.height).toBeLessThanOrEqual(size.height);
    expect(box.width).toBeLessThanOrEqual(Math.min(320, size.width - 32));
    await page.screenshot({ path: `${SHOTS}${file}${shot}.png` });
    expect(problems).toEqual([]);
  });

  test("a press outside closes it and the trigger takes the focus back without a ring; after keys, with one", async () => {
    const { page, menu, trigger, problems } = await openMenu(LONG_NAME);
    await page.mouse.click(size.width / 2, size.height - 40);
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focused(page)).toEqual({ slot: "dropdown-menu-trigger", id: await trigger.getAttribute("id"), ring: false });
    await still(page);
    expect(await trigger.locator('[data-slot="account-chevron"]').evaluate((svg) => getComputedStyle(svg).rotate)).toBe(
      "none",
    );

    await page.keyboard.press("Enter");
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focused(page)).toEqual({ slot: "dropdown-menu-trigger", id: await trigger.getAttribute("id"), ring: true });
    expect(problems).toEqual([]);
  });
});
