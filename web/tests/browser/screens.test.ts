// The page and the widget gallery in Debian's Chromium, served under the
// program's content security policy.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";

import { Harness, silentShell, SHOTS } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const open = (path: string, forcedColors = false) => harness.open(path, forcedColors);

const GALLERY = "/tests/gallery/index.html";
const isLatin = (path: string) => /\/manrope-latin-[\w-]{8}\.woff2$/.test(path);
const isLatinExt = (path: string) => /\/manrope-latin-ext-[\w-]{8}\.woff2$/.test(path);

test("the program's page loads whole under its policy: script, style sheet, logo, and the font once text shows", async () => {
  const { page, problems, fonts } = await harness.open("/", false, [], silentShell);
  const logo = page.getByRole("img", { name: "Tessary" });
  await logo.waitFor();
  // Shown is not loaded: on a busy machine the image can still be on its way.
  // decode() waits for it, and fails for an image that cannot load.
  expect(
    await logo.evaluate((img: HTMLImageElement) => img.decode().then(() => img.naturalWidth > 0, () => false)),
  ).toBe(true);
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(22, 23, 24)");
  // The splash has no text of its own, so no font is fetched yet.
  expect(fonts).toEqual([]);
  await page.evaluate(() => {
    const text = document.createElement("p");
    text.textContent = "Something went wrong.";
    document.getElementById("root")!.append(text);
  });
  await page.evaluate(() => document.fonts.ready);
  expect(await page.evaluate(() => document.fonts.check("16px Manrope", "Something went wrong."))).toBe(true);
  expect(fonts.filter(isLatin)).toHaveLength(1);
  expect(fonts.filter(isLatinExt)).toHaveLength(0);
  expect(problems).toEqual([]);
  await page.screenshot({ path: `${SHOTS}splash.png` });
});

test("the theme's variables stand on the root element, and the page takes them", async () => {
  const { page, problems } = await open(GALLERY);
  const want: Record<string, string> = {
    "--background": "#161718",
    "--foreground": "#f2f0eb",
    "--card": "#1d1e20",
    "--popover": "#1d1e20",
    "--popover-foreground": "#f2f0eb",
    "--primary": "#c4a75e",
    "--primary-foreground": "#161718",
    "--secondary-foreground": "#f2f0eb",
    "--muted-foreground": "#b9b9b6",
    "--accent-foreground": "#f2f0eb",
    "--destructive": "#ffb4b4",
    "--confirmed": "#a9d9be",
    "--border": "#383a3d",
    "--input": "#262729",
    "--ring": "#ecd4a4",
    "--state-waiting": "#e9a23b",
    "--color-raised": "#262729",
    "--color-row-line": "#2c2e31",
    "--color-gold-dim": "#6b5c35",
    "--color-nav": "#121314",
    "--color-bar-empty": "#2a2b2e",
    "--radius-control": "8px",
    "--radius-group": "10px",
    "--radius-card": "12px",
    "--radius-panel": "16px",
    "--tracking-heading": "-0.02em",
    "--tracking-label": "0.2em",
  };
  const got = await page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    // The build writes "-0.02em" as "-.02em".
    const value = (name: string) => style.getPropertyValue(name).trim().toLowerCase().replace(/(^|-)\./, "$10.");
    return Object.fromEntries(names.map((name) => [name, value(name)]));
  }, Object.keys(want));
  expect(got).toEqual(want);

  const page_ = await page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const root = getComputedStyle(document.documentElement);
    const done = getComputedStyle(document.querySelector('[data-state="done"]')!);
    return {
      scheme: root.colorScheme,
      background: body.backgroundColor,
      color: body.color,
      size: body.fontSize,
      lineHeight: body.lineHeight,
      family: body.fontFamily.split(",")[0],
      select: body.userSelect,
      done: done.color,
    };
  });
  expect(page_).toEqual({
    scheme: "dark",
    background: "rgb(22, 23, 24)",
    color: "rgb(242, 240, 235)",
    size: "14px",
    lineHeight: "21px",
    family: "Manrope",
    select: "none",
    done: "rgb(169, 217, 190)",
  });
  expect(problems).toEqual([]);
  await page.screenshot({ path: `${SHOTS}gallery.png`, fullPage: true });
});

test("latin-ext is fetched only once a text needs it; other scripts fall to the system fonts", async () => {
  const { page, fonts } = await open(GALLERY);
  // The gallery's own texts (ó, á, ·, …) all lie in the latin range.
  expect(fonts.filter(isLatin)).toHaveLength(1);
  expect(fonts.filter(isLatinExt)).toHaveLength(0);

  const fetched = page.waitForRequest((request) => isLatinExt(new URL(request.url()).pathname));
  await page.evaluate(() => {
    const name = document.createElement("p");
    name.textContent = "Gergő Wąsowski";
    document.querySelector("main")!.append(name);
  });
  await fetched;
  await page.evaluate(() => document.fonts.ready);
  expect(await page.evaluate(() => document.fonts.check("16px Manrope", "ő ą"))).toBe(true);

  await page.evaluate(() => {
    const name = document.createElement("p");
    name.textContent = "Рагнарос";
    document.querySelector("main")!.append(name);
  });
  await page.evaluate(() => document.fonts.ready);
  expect(fonts.filter(isLatin)).toHaveLength(1);
  expect(fonts.filter(isLatinExt)).toHaveLength(1);
  expect(fonts).toHaveLength(2);
});

type Ring = { outline: string; offset: string; shadow: string };
// The focused element's ring once its transitions have run.
const ringOf = (page: Page) =>
  page.evaluate(async (): Promise<Ring & { text: string }> => {
    const element = document.activeElement as HTMLElement;
    await Promise.all(element.getAnimations().map((animation) => animation.finished.catch(() => undefined)));
    const style = getComputedStyle(element);
    return {
      text: element.textContent ?? "",
      outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
      offset: style.outlineOffset,
      shadow: style.boxShadow,
    };
  });

describe("focus rings", () => {
  test("keyboard focus shows the halo; a mouse press shows none; focus moved by script with the seen mark shows it", async () => {
    const { page } = await open(GALLERY);
    await page.keyboard.press("Tab");
    const keyed = await ringOf(page);
    expect(keyed.text).toBe("Default");
    expect(keyed.outline).toBe("solid 1px rgb(236, 212, 164)");
    expect(keyed.offset).toBe("-1px");
    expect(keyed.shadow).toMatch(/0px 0px 0px 4px/);
    await page.getByTestId("buttons-panel").screenshot({ path: `${SHOTS}focus-ring-default.png` });
    await page.keyboard.press("Tab");
    expect((await ringOf(page)).text).toBe("Outline");
    await page.getByTestId("buttons-panel").screenshot({ path: `${SHOTS}focus-ring-outline.png` });

    await page.getByRole("button", { name: "Secondary" }).click();
    const pressed = await ringOf(page);
    expect(pressed.text).toBe("Secondary");
    expect(pressed.outline.startsWith("none")).toBe(true);

    await page.evaluate(() => {
      const row = document.getElementById("row-sync")!;
      row.setAttribute("data-focus-seen", "");
      row.focus();
    });
    const seen = await ringOf(page);
    expect(seen.outline).toBe("solid 1px rgb(236, 212, 164)");
    await page.locator(".card-rows").screenshot({ path: `${SHOTS}focus-seen-row.png` });
  });
});

test("in forced-colour mode focus is a Highlight outline, marks take system colours and the logo keeps its plate", async () => {
  const { page, problems } = await open(GALLERY, true);
  expect(await page.evaluate(() => matchMedia("(forced-colors: active)").matches)).toBe(true);
  const system = await page.evaluate(() => {
    const probe = document.createElement("div");
    document.body.append(probe);
    const colour = (name: string) => {
      probe.style.color = name;
      return getComputedStyle(probe).color;
    };
    const found = { highlight: colour("Highlight"), canvasText: colour("CanvasText") };
    probe.remove();
    return found;
  });

  await page.keyboard.press("Tab");
  const ring = await ringOf(page);
  expect(ring.outline).toBe(`solid 2px ${system.highlight}`);
  expect(ring.offset).toBe("2px");

  const marks = await page.evaluate(() =>
    Object.fromEntries(
      Array.from(document.querySelectorAll('[data-testid="marks"] > [data-state]'), (mark) => [
        mark.getAttribute("data-state"),
        getComputedStyle(mark).color,
      ]),
    ),
  );
  expect(marks).toEqual({
    done: system.highlight,
    pending: system.highlight,
    waiting: system.canvasText,
    needsYou: system.canvasText,
    off: system.canvasText,
  });

  const plate = await page.getByTestId("logo-plate").evaluate((element) => {
    const style = getComputedStyle(element);
    return { background: style.backgroundColor, radius: style.borderRadius, padding: style.padding };
  });
  expect(plate).toEqual({ background: "rgb(22, 23, 24)", radius: "16px", padding: "16px" });
  expect(problems).toEqual([]);
  await page.screenshot({ path: `${SHOTS}forced-colours.png`, fullPage: true });
});

describe("press guards in the browser", () => {
  test("a double or triple click acts once, keyboard clicks always act, and a text field still selects a word", async () => {
    const { page, problems } = await open(GALLERY);
    const counter = page.getByTestId("counter");
    await counter.dblclick();
    await expect.poll(() => counter.textContent()).toBe("Pressed 1");
    expect(await counter.getAttribute("data-held")).toBe("");
    await counter.click({ clickCount: 3 });
    await expect.poll(() => counter.textContent()).toBe("Pressed 2");
    await counter.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await expect.poll(() => counter.textContent()).toBe("Pressed 4");
    expect(await counter.getAttribute("data-held")).toBeNull();

    const field = page.getByTestId("field");
    await field.dblclick({ position: { x: 20, y: 10 } });
    const selected = await field.evaluate((input: HTMLInputElement) =>
      input.value.slice(input.selectionStart ?? 0, input.selectionEnd ?? 0),
    );
    expect(selected).toBe("Stormrage");
    expect(problems).toEqual([]);
  });
});

// The trigger's own pointer-down is stopped, so only the press helpers, in the
// browser's real event order, can open and close this menu.
test("the account menu's press helpers: a double press opens it and it stays open; a double press outside closes it", async () => {
  const { page, problems } = await open(GALLERY);
  const menu = page.getByRole("menu");
  await page.getByRole("button", { name: "Account", exact: true }).dblclick();
  await menu.waitFor();
  await page.waitForTimeout(150);
  expect(await menu.isVisible()).toBe(true);
  // The focus stays where it was when the menu opened by the mouse; the menu
  // takes it itself.
  expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("menu");
  await page.screenshot({ path: `${SHOTS}menu.png` });
  await page.mouse.dblclick(700, 500);
  await expect.poll(() => menu.count()).toBe(0);
  expect(await page.getByRole("button", { name: "Account", exact: true }).getAttribute("aria-expanded")).toBe("false");
  expect(problems).toEqual([]);
});

describe("the sheet in the browser", () => {
  test("it keeps the focus while open, ignores Escape and outside presses, and nothing in it takes the focus while it closes", async () => {
    const { page, problems } = await open(GALLERY);
    await page.getByRole("button", { name: "Open the sheet" }).click();
    const sheet = page.getByRole("dialog", { name: "Which accounts are yours?" });
    await sheet.waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${SHOTS}sheet.png` });

    const inside = () => page.evaluate(() => document.querySelector('[data-slot="sheet-content"]')!.contains(document.activeElement));
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      expect(await inside()).toBe(true);
    }
    const before = await page.evaluate(() => document.activeElement?.textContent);
    await page.keyboard.press("Escape");
    await page.mouse.click(20, 20);
    expect(await sheet.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(before);

    const closing = await page.evaluate(async () => {
      const content = document.querySelector<HTMLElement>('[data-slot="sheet-content"]')!;
      document.querySelector<HTMLElement>('[data-testid="sheet-done"]')!.click();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const card = content.querySelector<HTMLElement>(".card")!;
      card.focus();
      const cardTookFocus = document.activeElement === card;
      // The engine moves the focus off the inert content at its next update.
      await new Promise((resolve) => setTimeout(resolve, 50));
      return {
        state: content.getAttribute("data-state"),
        inert: content.inert,
        cardTookFocus,
        focusedInside: content.contains(document.activeElement),
        stillThere: content.isConnected,
        overlayPointer: getComputedStyle(document.querySelector('[data-slot="sheet-overlay"]')!).pointerEvents,
      };
    });
    expect(closing).toEqual({
      state: "closed",
      inert: true,
      cardTookFocus: false,
      focusedInside: false,
      stillThere: true,
      overlayPointer: "none",
    });
    await expect.poll(() => page.locator('[data-slot="sheet-content"]').count()).toBe(0);
    // The toolkit's scroll lock adds a style element of its own: the policy
    // allows inline styles, and nothing was refused.
    expect(problems).toEqual([]);
  });
});
