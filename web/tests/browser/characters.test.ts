// The characters section of the Status page in Debian's Chromium over the
// fake native side, at the window's minimum size, under the program's policy:
// claims, the lines and their profile link, and the class tiles.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { CLASS_NAMES, CLASS_TILE_COLORS, READABLE_CLASS_COLORS } from "../../src/sync/classColors";
import { Harness, MIN_WINDOW, SHOTS, still } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const cardId = (guid: string) => `status-character-${guid}`;
// The page's characters: Player-1403-0A00 … 0A08 by class, Rogue's refused.
const classCard = (i: number) => cardId(`Player-1403-0A0${i}`);
const DRUID = classCard(0);
const ROGUE = classCard(5);
const UNKNOWN = cardId("Player-1403-0B01");

async function openCharacters() {
  const opened = await harness.open("/tests/status/index.html?case=characters");
  await opened.page.locator('[data-slot="characters"]').waitFor();
  await still(opened.page);
  return opened;
}

const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");
const rgb = (hex: string) => {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(value >> 16) & 0xff}, ${(value >> 8) & 0xff}, ${value & 0xff})`;
};

/** Where a card's name line and the part under it start, and how the name is drawn. */
const cardLayout = (page: Page, id: string) =>
  page.evaluate((target) => {
    const card = document.getElementById(target)!;
    const nameLine = card.querySelector<HTMLElement>('[data-slot="character-name"]')!;
    const name = nameLine.querySelector<HTMLElement>(".font-extrabold")!;
    const body = card.querySelector<HTMLElement>('[data-slot="character-body"]')!;
    const first = body.firstElementChild!.getBoundingClientRect();
    return {
      icon: card.querySelector('[data-slot="class-icon"]') !== null,
      nameLeft: nameLine.getBoundingClientRect().left,
      bodyLeft: first.left,
      color: getComputedStyle(name).color,
      weight: getComputedStyle(name).fontWeight,
    };
  }, id);

test("the nine class tiles: 32 px, 3 px corners, a dark tint of the class colour holding its glyph in that colour", async () => {
  const { page, problems } = await openCharacters();
  for (const [i, name] of CLASS_NAMES.entries()) {
    const tile = await page.evaluate((target) => {
      const icon = document.getElementById(target)!.querySelector<SVGSVGElement>('[data-slot="class-icon"]')!;
      const box = icon.getBoundingClientRect();
      const rect = icon.querySelector("rect")!;
      const glyph = icon.querySelector("svg")!;
      return {
        name: icon.dataset.class,
        size: [box.width, box.height],
        corner: rect.getAttribute("rx"),
        fill: rect.getAttribute("fill"),
        stroke: glyph.getAttribute("stroke"),
        glyph: glyph.getAttribute("class"),
        hidden: icon.getAttribute("aria-hidden"),
        drag: getComputedStyle(icon).getPropertyValue("-webkit-user-drag"),
      };
    }, classCard(i));
    expect(tile).toEqual({
      name,
      size: [32, 32],
      corner: "3",
      fill: CLASS_TILE_COLORS[name],
      stroke: READABLE_CLASS_COLORS[name],
      glyph: expect.stringContaining("lucide"),
      hidden: "true",
      drag: "none",
    });
    const layout = await cardLayout(page, classCard(i));
    expect(layout.color, name).toBe(rgb(READABLE_CLASS_COLORS[name]));
    expect(layout.weight).toBe("800");
    // The controls start past the tile and its gap.
    expect(layout.bodyLeft - layout.nameLeft).toBe(44);
  }
  // The glyphs differ from class to class.
  const glyphs = await page.evaluate(() =>
    [...document.querySelectorAll('[data-slot="class-icon"] svg')].map((glyph) => glyph.getAttribute("class")),
  );
  expect(new Set(glyphs.slice(0, 9)).size).toBe(9);
  await page.locator('[data-slot="characters"]').screenshot({ path: `${SHOTS}characters-section.png` });
  expect(problems).toEqual([]);
});

test("an unknown class: no icon, the name muted, nothing indented", async () => {
  const { page, problems } = await openCharacters();
  const layout = await cardLayout(page, UNKNOWN);
  expect(layout.icon).toBe(false);
  expect(layout.color).toBe(rgb("#b9b9b6"));
  expect(layout.bodyLeft).toBe(layout.nameLeft);
  expect(await page.locator(`#${UNKNOWN} [data-slot="character-name"]`).textContent()).toBe("Nobody Unknown class");
  await page.locator(`#${UNKNOWN}`).screenshot({ path: `${SHOTS}characters-unknown-class.png` });
  expect(problems).toEqual([]);
});

test("a claim: Claiming… in the button's own room, then the card turns to Pending with the focus on it", async () => {
  const { page, problems } = await openCharacters();
  const card = page.locator(`#${DRUID}`);
  const button = card.getByRole("button", { name: "Claim" });
  await card.getByRole("button", { name: "Claim" }).click();
  expect(await card.locator('[data-slot="claim-line"]').textContent()).toBe("Choose a role.");
  expect(await page.evaluate(() => window.fakeShell.argsOf("sync_claim"))).toEqual([]);

  await card.getByRole("radio", { name: "Healer" }).click();
  expect(await card.locator('[data-slot="claim-line"]').count()).toBe(0);
  await still(page);
  expect(await button.evaluate((element) => getComputedStyle(element).borderColor)).toBe(rgb("#6b5c35"));
  const before = await button.boundingBox();
  await button.click();
  const busy = card.getByRole("button", { name: "Claiming…" });
  await busy.waitFor();
  expect(await busy.getAttribute("aria-busy")).toBe("true");
  expect(await busy.boundingBox()).toEqual(before);
  await still(page);
  await card.screenshot({ path: `${SHOTS}characters-claiming.png` });

  await card.getByText("Pending").waitFor();
  await expect.poll(() => focusedId(page)).toBe(DRUID);
  expect(await card.getByRole("button").count()).toBe(0);
  expect(await page.evaluate(() => window.fakeShell.argsOf("sync_claim"))).toEqual([
    { guid: "Player-1403-0A00", role: "healer" },
  ]);
  await still(page);
  await card.screenshot({ path: `${SHOTS}characters-pending.png` });
  expect(problems).toEqual([]);
});

test("a refused claim: the card closes on its line, focused and in view; the link opens the profile", async () => {
  const { page, problems } = await openCharacters();
  const card = page.locator(`#${ROGUE}`);
  await card.getByRole("radio", { name: "Tank" }).click();
  await card.getByRole("button", { name: "Claim" }).click();
  const line = card.locator('[data-slot="claim-line"]');
  await line.waitFor();
  expect(await line.textContent()).toBe("Couldn't claim Roganor. Claim it on your profile on the web.");
  expect(await card.getByRole("radio").count()).toBe(0);
  await expect.poll(() => focusedId(page)).toBe(ROGUE);
  const shown = (await line.boundingBox())!;
  expect(shown.y).toBeGreaterThanOrEqual(52);
  expect(shown.y + shown.height).toBeLessThanOrEqual(MIN_WINDOW.height);

  // The call-out now names the claim that needs the player.
  expect(await page.locator("#status-call-out").getByText("Roganor: couldn't claim").count()).toBe(1);
  await still(page);
  await card.screenshot({ path: `${SHOTS}characters-refused.png` });

  await line.getByRole("button", { name: "your profile on the web" }).click();
  await expect.poll(() => page.evaluate(() => window.fakeShell.argsOf("sync_open_profile"))).toEqual([{}]);
  expect(problems).toEqual([]);
});

test("the other standings: Pending, the declined line with its profile link, the taken line", async () => {
  const { page, problems } = await openCharacters();
  const lines = await page.evaluate(() =>
    ["Player-1403-0B02", "Player-1403-0B03", "Player-1403-0B04"].map((guid) => {
      const line = document.getElementById(`status-character-${guid}`)!.querySelector('[data-slot="standing-line"]')!;
      return [line.querySelector('[data-slot="state-mark"]')!.getAttribute("data-state"), line.textContent];
    }),
  );
  expect(lines).toEqual([
    ["waiting", "Pending"],
    ["needsYou", "Declined. See why and fix it on your profile on the web."],
    ["off", "Another member has this character. Ask an officer if it's yours."],
  ]);
  await page.locator("#status-character-Player-1403-0B03").getByRole("button", { name: "your profile on the web" }).click();
  await expect.poll(() => page.evaluate(() => window.fakeShell.argsOf("sync_open_profile"))).toEqual([{}]);
  // From the top, so the pinned header stays above the page it covers.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: `${SHOTS}characters-page.png`, fullPage: true });
  expect(problems).toEqual([]);
});
