// The screen root, its header and the Settings page in Debian's Chromium
// over the fake native side, served under the program's policy. The window
// is never narrower than 800 px; the narrow header rules are tried in
// browser viewports only.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";

import { Harness, MIN_WINDOW, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/root/index.html";
const open = (query: string, forcedColors = false, before?: () => void) =>
  harness.open(`${PAGE}?${query}`, forcedColors, [], before);

type Box = { left: number; top: number; right: number; bottom: number; width: number; height: number };
const boxOf = (page: Page, selector: string): Promise<Box> =>
  page.locator(selector).first().evaluate((element) => element.getBoundingClientRect().toJSON() as Box);
const calls = (page: Page, cmd: string) => page.evaluate((name) => window.fakeShell.argsOf(name).length, cmd);
const scrollY = (page: Page) => page.evaluate(() => window.scrollY);
const focusedSelector = (page: Page) =>
  page.evaluate(() => {
    const focused = document.activeElement as HTMLElement;
    if (focused.hasAttribute("data-update-row")) return "[data-update-row]";
    if (focused.id) return `#${focused.id}`;
    const label = focused.getAttribute("aria-labelledby");
    return label ? `[aria-labelledby="${label}"]` : focused.textContent;
  });
const signIn = (page: Page) =>
  page.evaluate(() => window.fakeSignIn.change({ status: "signedIn", displayName: "Ada Lovelace" }));
const width = (page: Page, px: number) => page.setViewportSize({ width: px, height: MIN_WINDOW.height });
const settled = async (page: Page) => {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
};

test("a first run from the splash through every step to the Status and Settings pages", async () => {
  const { page, problems } = await open("case=signedOut");
  await page.getByText("Step 1 of 4").waitFor();
  // With the panel: the logo 8rem high at most 20 % of the window, the column from max(3.5rem, 50vh − 10rem).
  expect(await boxOf(page, "h1 img")).toMatchObject({ height: 120, top: 140 });
  expect(await page.locator("[data-bar]").evaluateAll((bars) => bars.map((bar) => getComputedStyle(bar).backgroundColor))).toEqual([
    "rgb(107, 92, 53)",
    "rgb(42, 43, 46)",
    "rgb(42, 43, 46)",
    "rgb(42, 43, 46)",
  ]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-step-1.png` });

  await signIn(page);
  await page.getByText("Step 2 of 4").waitFor();
  await page.getByRole("checkbox").first().waitFor();
  expect(await page.locator("[data-bar]").evaluateAll((bars) => bars.map((bar) => bar.getAttribute("data-bar")))).toEqual([
    "before",
    "current",
    "after",
    "after",
  ]);
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-step-2.png` });

  // Step 3 stays after its Next until its read of the installs ends; questions are due then.
  await page.evaluate(() => window.hold("sync_installs"));
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByText("Step 3 of 4").waitFor();
  await page.locator('[data-slot="addon-folder-list"] li').first().waitFor();
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-step-3.png` });
  await page.getByRole("button", { name: "Next" }).click();
  await page.evaluate(() => window.release("sync_installs"));
  await page.getByText("Step 4 of 4").waitFor();
  await page.getByRole("button", { name: "Yes, upload it" }).waitFor();
  expect(await scrollY(page)).toBe(0);
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-step-4.png` });

  await page.keyboard.press("Tab");
  await page.getByRole("button", { name: "Done" }).press("Enter");
  await page.locator("#status-heading").waitFor();
  expect(await focusedSelector(page)).toBe("#status-heading");
  expect(await page.locator("[data-bar]").count()).toBe(0);
  await page.getByText("Sempral folders").waitFor();
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-status.png` });

  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings", level: 2 }).waitFor();
  await page.getByRole("checkbox").first().waitFor();
  await still(page);
  await page.screenshot({ path: `${SHOTS}root-settings.png` });
  await page.screenshot({ path: `${SHOTS}root-settings-whole.png`, fullPage: true });
  expect(problems).toEqual([]);
});

test("the splash with the logo alone, and with the words of a failed sign-in read", async () => {
  for (const which of ["loading", "failed"]) {
    const { page, problems } = await open(`case=${which}`);
    const logo = page.getByRole("img", { name: "Tessary" });
    await logo.waitFor();
    if (which === "failed") await page.getByText("Something went wrong.").waitFor();
    // Without a panel: 11.75rem at most 40 % of the window, centred top to bottom.
    const box = await boxOf(page, "h1 img");
    expect(box.height).toBe(188);
    expect(await page.getByRole("heading", { name: "Sign in to Tessary" }).count()).toBe(0);
    await page.screenshot({ path: `${SHOTS}root-splash-${which}.png` });
    expect(problems).toEqual([]);
    await harness.closePage();
  }
});

test("a double click on Next in step 2 chooses the folders once", async () => {
  const { page, problems } = await open("case=firstRun");
  const next = page.getByRole("button", { name: "Next" });
  await page.getByRole("checkbox").first().waitFor();
  await next.dblclick();
  await page.getByText("Step 3 of 4").waitFor();
  await page.getByRole("button", { name: "Skip" }).click();
  await page.locator("#status-heading").waitFor();
  expect(await calls(page, "game_choose_folders")).toBe(1);
  expect(problems).toEqual([]);
});

describe("the header", () => {
  const shown = (page: Page, selector: string) =>
    page.locator(selector).evaluate((element) => getComputedStyle(element).display !== "none");

  test("the horizontal logo from exactly 36rem of header, the mark below", async () => {
    const { page, problems } = await open("case=pages");
    await page.locator("header").waitFor();
    for (const [px, horizontal] of [
      [576, true],
      [575, false],
    ] as const) {
      await width(page, px);
      await settled(page);
      expect((await boxOf(page, "header")).width).toBe(px);
      expect(await shown(page, 'header img[src*="tessary-horizontal"]')).toBe(horizontal);
      expect(await shown(page, 'header img[src*="tessary-mark"]')).toBe(!horizontal);
      expect((await boxOf(page, `header img[src*="${horizontal ? "horizontal" : "mark"}"]`)).height).toBe(28);
    }
    expect(problems).toEqual([]);
  });

  // Draws the update slot exactly this wide, whatever the row leaves it.
  async function slotAt(page: Page, px: number) {
    await page.locator("[data-update-slot]").evaluate((slot, wanted) => {
      (slot as HTMLElement).style.flex = `0 0 ${wanted}px`;
    }, px);
    await settled(page);
    expect((await boxOf(page, "[data-update-slot]")).width).toBe(px);
  }
  const barNotice = (page: Page) => page.locator('[data-update-notice="bar"]').count();

  test("the update notice fits a slot of exactly 20.5rem, not one a pixel narrower, and never beside the tabs", async () => {
    const { page, problems } = await open("case=firstRun&update=waiting");
    await page.getByText("Step 2 of 4").waitFor();
    await slotAt(page, 328);
    expect(await barNotice(page)).toBe(1);
    expect((await boxOf(page, '[data-update-notice="bar"]')).width).toBe(316);
    await slotAt(page, 327.75);
    expect(await barNotice(page)).toBe(0);
    // As the row lays it out: room at 800 px, none at 400 px.
    await page.locator("[data-update-slot]").evaluate((slot) => ((slot as HTMLElement).style.flex = ""));
    await settled(page);
    expect(await barNotice(page)).toBe(1);
    await width(page, 400);
    await settled(page);
    expect(await barNotice(page)).toBe(0);
    await harness.closePage();

    const pages = await open("case=pages&update=waiting");
    await pages.page.locator("#status-heading").waitFor();
    await width(pages.page, 1400);
    await settled(pages.page);
    expect((await boxOf(pages.page, "[data-update-slot]")).width).toBeGreaterThan(600);
    expect(await barNotice(pages.page)).toBe(0);
    expect([...problems, ...pages.problems]).toEqual([]);
  });

  test("with the root font size unreadable, the fit counts 16 px to the rem", async () => {
    // The root's font is 20 px, but reading it gives nothing.
    const unreadable = () => {
      document.addEventListener("DOMContentLoaded", () => (document.documentElement.style.fontSize = "20px"));
      const read = window.getComputedStyle.bind(window);
      window.getComputedStyle = (element: Element, pseudo?: string | null) => {
        const style = read(element, pseudo);
        if (element !== document.documentElement) return style;
        return new Proxy(style, {
          get: (target, key) => {
            if (key === "fontSize") return "";
            const value = Reflect.get(target, key);
            return typeof value === "function" ? value.bind(target) : value;
          },
        });
      };
    };
    const { page, problems } = await open("case=firstRun&update=waiting", false, unreadable);
    await page.getByText("Step 2 of 4").waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe("");
    expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe("20px");
    await slotAt(page, 328);
    expect(await barNotice(page)).toBe(1);
    await slotAt(page, 327.75);
    expect(await barNotice(page)).toBe(0);
    expect(problems).toEqual([]);
  });

  test("below 21rem the row tightens; below 16.5rem the tabs take a line of their own and the header scrolls away", async () => {
    const { page, problems } = await open("case=pages");
    await page.locator("#status-heading").waitFor();
    const row = () =>
      page.locator("header > div").evaluate((element) => {
        const style = getComputedStyle(element);
        const tab = getComputedStyle(element.querySelector("nav button")!);
        const holder = getComputedStyle(element.querySelector('[data-slot="dropdown-menu-trigger"]')!.parentElement!);
        return {
          gap: style.columnGap,
          padding: style.paddingLeft,
          tab: tab.paddingLeft,
          pull: holder.marginRight,
          position: getComputedStyle(element.parentElement!).position,
        };
      });
    const cases = [
      { px: 640, want: { gap: "16px", padding: "24px", tab: "12px", pull: "-12px", position: "sticky" } },
      { px: 639, want: { gap: "16px", padding: "16px", tab: "12px", pull: "-12px", position: "sticky" } },
      { px: 336, want: { gap: "16px", padding: "16px", tab: "12px", pull: "-12px", position: "sticky" } },
      { px: 335, want: { gap: "6px", padding: "8px", tab: "6px", pull: "-8px", position: "sticky" } },
      { px: 264, want: { gap: "6px", padding: "8px", tab: "6px", pull: "-8px", position: "sticky" } },
      { px: 263, want: { gap: "6px", padding: "8px", tab: "6px", pull: "-8px", position: "static" } },
    ];
    for (const { px, want } of cases) {
      await width(page, px);
      await settled(page);
      expect({ px, ...(await row()) }).toEqual({ px, ...want });
    }
    // At 263 px the tabs stand below the logo, across the whole row.
    const [logo, nav, inner] = await Promise.all([boxOf(page, "header h1"), boxOf(page, "header nav"), boxOf(page, "header > div")]);
    expect(nav.top).toBeGreaterThanOrEqual(logo.bottom);
    expect(nav.width).toBe(inner.width - 16);
    await page.screenshot({ path: `${SHOTS}root-header-narrow.png` });
    expect(problems).toEqual([]);
  });

  test("the underline follows the current tab, after a tab change and after a resize", async () => {
    const { page, problems } = await open("case=pages");
    await page.locator("#status-heading").waitFor();
    const line = () =>
      page.locator("header nav ul").evaluate((list) => {
        const underline = list.querySelector('[data-slot="tab-underline"]')!.getBoundingClientRect();
        const current = list.querySelector('[aria-current="page"]')!.getBoundingClientRect();
        return {
          tab: list.querySelector('[aria-current="page"]')!.textContent,
          left: underline.left - current.left,
          width: underline.width - current.width,
          bottom: underline.bottom - current.bottom,
          height: underline.height,
        };
      });
    expect(await line()).toEqual({ tab: "Status", left: 0, width: 0, bottom: 0, height: 2 });
    await page.getByRole("button", { name: "Settings" }).click();
    expect(await line()).toEqual({ tab: "Settings", left: 0, width: 0, bottom: 0, height: 2 });
    const wide = (await boxOf(page, '[data-slot="tab-underline"]')).width;
    await width(page, 320);
    await settled(page);
    expect(await line()).toEqual({ tab: "Settings", left: 0, width: 0, bottom: 0, height: 2 });
    expect((await boxOf(page, '[data-slot="tab-underline"]')).width).toBe(wide - 12);
    expect(problems).toEqual([]);
  });

  test("the Settings tab's badge: a dot while an update waits, the needs-you mark after a failure, none while downloading", async () => {
    const { page, problems } = await open("case=pages&update=waiting");
    await page.locator("#status-heading").waitFor();
    const badge = async () => {
      const count = await page.locator("[data-tab-badge]").count();
      if (count === 0) return null;
      return page.locator("[data-tab-badge]").evaluate((element) => {
        const box = element.getBoundingClientRect();
        const tab = element.closest("button")!.getBoundingClientRect();
        const mark = element.querySelector('[data-slot="state-mark"]')!;
        return {
          mark: element.getAttribute("data-tab-badge"),
          tab: element.closest("button")!.textContent,
          size: [box.width, box.height],
          inset: [box.top - tab.top, tab.right - box.right],
          glyph: [mark.tagName.toLowerCase(), mark.getBoundingClientRect().width, getComputedStyle(mark).color],
        };
      });
    };
    const settledBadge = async () => {
      await still(page);
      return badge();
    };
    expect(await settledBadge()).toEqual({
      mark: "waiting",
      tab: "Settings",
      size: [14, 14],
      inset: [3.5, 3.5],
      glyph: ["span", 11, "rgb(233, 162, 59)"],
    });
    await page.locator("header").screenshot({ path: `${SHOTS}root-badge-waiting.png` });
    await page.evaluate(() => window.setUpdate({ update: { version: "1.1.0", stage: "offered" }, failed: true, asked: true }));
    expect(await settledBadge()).toMatchObject({ mark: "needsYou", glyph: ["svg", 11, "rgb(255, 180, 180)"] });
    await page.locator("header").screenshot({ path: `${SHOTS}root-badge-needs-you.png` });
    await page.evaluate(() => window.setUpdate({ update: { version: "1.1.0", stage: "downloading" }, failed: false, asked: false }));
    expect(await badge()).toBeNull();
    expect(problems).toEqual([]);
  });
});

describe("arriving on the Settings page", () => {
  const headerBottom = (page: Page) => boxOf(page, "header").then((box) => box.bottom);
  // A window short enough that the page can put any panel under the header.
  const SHORT = { width: MIN_WINDOW.width, height: 420 };

  test("through the tab while the badge shows: the update row, with its ring, 8 px under the header", async () => {
    const { page, problems } = await open("case=pages&update=waiting");
    await page.setViewportSize(SHORT);
    await page.locator("#status-heading").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator("[data-update-row]").waitFor();
    await settled(page);
    expect(await focusedSelector(page)).toBe("[data-update-row]");
    const ring = await page.locator("[data-update-row]").evaluate((row) => getComputedStyle(row).outlineStyle);
    expect(ring).toBe("solid");
    expect(Math.abs((await boxOf(page, "[data-update-row]")).top - (await headerBottom(page)) - 8)).toBeLessThan(1);
    await page.screenshot({ path: `${SHOTS}root-settings-update-row.png` });
    expect(problems).toEqual([]);
  });

  test("through the tab without a badge: the focus stays on the tab and the page at its top", async () => {
    const { page, problems } = await open("case=pages");
    await page.locator("#status-heading").waitFor();
    await page.evaluate(() => window.scrollTo(0, 200));
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("heading", { name: "Settings", level: 2 }).waitFor();
    await settled(page);
    expect(await focusedSelector(page)).toBe("Settings");
    expect(await scrollY(page)).toBe(0);
    expect(problems).toEqual([]);
  });

  test("through the Status page's way to the folders: the World of Warcraft panel, even with the badge", async () => {
    const { page, problems } = await open("case=noFolder&update=waiting");
    await page.getByRole("button", { name: /^No Sempral folder is synced/ }).click();
    await page.getByRole("checkbox").first().waitFor();
    await settled(page);
    expect(await focusedSelector(page)).toBe('[aria-labelledby="settings-wow"]');
    expect(await page.locator('[aria-labelledby="settings-wow"]').getAttribute("data-focus-seen")).toBe("");
    expect(problems).toEqual([]);
  });

  test.each([
    { name: "brought 8 px under the header once its folders are drawn", scrolled: false },
    { name: "left where the player scrolled before its folders were drawn", scrolled: true },
  ])("the World of Warcraft panel in a short window is $name", async ({ scrolled }) => {
    const { page, problems } = await open("case=noFolder");
    await page.setViewportSize(SHORT);
    await page.evaluate(() => window.hold("game_find"));
    await page.getByRole("button", { name: /^No Sempral folder is synced/ }).click();
    await page.getByRole("heading", { name: "Settings", level: 2 }).waitFor();
    await settled(page);
    expect(await scrollY(page)).toBe(0);
    if (scrolled) {
      await page.mouse.move(400, 300);
      await page.mouse.wheel(0, 40);
      await page.waitForFunction(() => window.scrollY === 40);
    }
    await page.evaluate(() => window.release("game_find"));
    await page.getByRole("checkbox").first().waitFor();
    await settled(page);
    if (scrolled) expect(await scrollY(page)).toBe(40);
    else
      expect(Math.abs((await boxOf(page, '[aria-labelledby="settings-wow"]')).top - (await headerBottom(page)) - 8)).toBeLessThan(1);
    expect(problems).toEqual([]);
  });

  test.each([
    { input: "a key", stop: (page: Page) => page.keyboard.press("Shift") },
    { input: "a wheel turn", stop: (page: Page) => page.mouse.wheel(0, 0) },
    { input: "a pointer press", stop: (page: Page) => page.mouse.down().then(() => page.mouse.up()) },
  ])("the page keeps the update row in view as it grows, until $input", async ({ stop }) => {
    const { page, problems } = await open("case=pages&update=waiting");
    await page.setViewportSize(SHORT);
    await page.locator("#status-heading").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator("[data-update-row]").waitFor();
    await settled(page);
    // The browser's own scroll anchoring would hold the row too; only the page's following may here.
    await page.evaluate(() => {
      document.documentElement.style.overflowAnchor = "none";
      document.body.style.overflowAnchor = "none";
    });
    // Grows the first panel; answers by how much.
    const grow = () =>
      page.evaluate(() => {
        const panel = document.querySelector('[aria-labelledby="settings-account"]')!;
        const before = panel.getBoundingClientRect().height;
        const block = document.createElement("div");
        block.style.height = "150px";
        panel.append(block);
        return panel.getBoundingClientRect().height - before;
      });
    // Document positions are read in whole pixels: the row lands within one of its place.
    const rowTop = async () => (await boxOf(page, "[data-update-row]")).top;
    const below = (await headerBottom(page)) + 8;
    expect(Math.abs((await rowTop()) - below)).toBeLessThan(1);
    await grow();
    await settled(page);
    expect(Math.abs((await rowTop()) - below)).toBeLessThan(1);

    await page.mouse.move(780, 410);
    await stop(page);
    const at = await scrollY(page);
    const top = await rowTop();
    const grown = await grow();
    await settled(page);
    expect(await scrollY(page)).toBe(at);
    expect(await rowTop()).toBe(top + grown);
    expect(problems).toEqual([]);
  });

  test("a change of the chosen folders makes the addon folders and the accounts read again", async () => {
    const { page, problems } = await open("case=pages");
    await page.locator("#status-heading").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("checkbox").first().waitFor();
    await settled(page);
    const before = { folders: await calls(page, "addon_folders"), installs: await calls(page, "sync_installs") };
    await page.getByRole("checkbox", { name: /_classic_/ }).click();
    await page.waitForFunction((count) => window.fakeShell.argsOf("addon_folders").length > count, before.folders);
    expect(await calls(page, "addon_folders")).toBe(before.folders + 1);
    expect(await calls(page, "sync_installs")).toBe(before.installs + 1);
    expect(await calls(page, "game_choose_folders")).toBe(1);
    expect(problems).toEqual([]);
  });
});

test("in forced-colour mode the bars, the underline and the logos take system colours on their plates", async () => {
  const { page, problems } = await open("case=signedOut", true);
  await page.getByText("Step 1 of 4").waitFor();
  const system = await page.evaluate(() => {
    const probe = document.createElement("div");
    document.body.append(probe);
    const colour = (name: string) => {
      probe.style.backgroundColor = name;
      return getComputedStyle(probe).backgroundColor;
    };
    const found = { highlight: colour("Highlight"), canvasText: colour("CanvasText"), grayText: colour("GrayText") };
    probe.remove();
    return found;
  });
  const bars = () => page.locator("[data-bar]").evaluateAll((all) => all.map((bar) => getComputedStyle(bar).backgroundColor));
  expect(await bars()).toEqual([system.canvasText, system.grayText, system.grayText, system.grayText]);
  await signIn(page);
  await page.getByText("Step 2 of 4").waitFor();
  expect(await bars()).toEqual([system.highlight, system.canvasText, system.grayText, system.grayText]);
  const plate = await page.locator("header h1").evaluate((element) => {
    const style = getComputedStyle(element);
    return { background: style.backgroundColor, radius: style.borderRadius, sides: [style.paddingLeft, style.paddingRight] };
  });
  expect(plate).toEqual({ background: "rgb(18, 19, 20)", radius: "8px", sides: ["8px", "8px"] });
  await page.screenshot({ path: `${SHOTS}root-forced-colors-step.png` });
  await harness.closePage();

  const pages = await open("case=pages", true);
  await pages.page.locator("#status-heading").waitFor();
  expect(
    await pages.page.locator('[data-slot="tab-underline"]').evaluate((line) => getComputedStyle(line).backgroundColor),
  ).toBe(system.highlight);
  await pages.page.keyboard.press("Tab");
  await pages.page.keyboard.press("Tab");
  await pages.page.screenshot({ path: `${SHOTS}root-forced-colors-pages.png` });
  expect([...problems, ...pages.problems]).toEqual([]);
});
