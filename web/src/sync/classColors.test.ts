import { expect, test } from "vitest";

import {
  CARD_COLOR,
  CLASS_COLORS,
  CLASS_NAMES,
  CLASS_TILE_COLORS,
  contrast,
  knownClass,
  READABLE_CLASS_COLORS,
  readableColor,
  tint,
} from "./classColors";

test.each([
  ["Druid", "#ff7d0a"],
  ["Hunter", "#abd473"],
  ["Mage", "#69ccf0"],
  ["Paladin", "#f58cba"],
  ["Priest", "#ffffff"],
  ["Rogue", "#fff569"],
  ["Shaman", "#3b91e6"],
  ["Warlock", "#9583ca"],
  ["Warrior", "#c79c6e"],
] as const)("%s is drawn in %s on the card", (name, readable) => {
  expect(READABLE_CLASS_COLORS[name]).toBe(readable);
  expect(contrast(readable, CARD_COLOR)).toBeGreaterThanOrEqual(4.5);
});

test("only Shaman and Warlock are lightened, each by the least step that reads", () => {
  const changed = CLASS_NAMES.filter((name) => READABLE_CLASS_COLORS[name] !== CLASS_COLORS[name]);
  expect(changed).toEqual(["Shaman", "Warlock"]);
  // One step less does not read: Shaman at 22 hundredths, Warlock as it is.
  expect(contrast("#3990e6", CARD_COLOR)).toBeLessThan(4.5);
  expect(contrast(CLASS_COLORS.Warlock, CARD_COLOR)).toBeLessThan(4.5);
});

test.each([
  ["white on black", "#ffffff", "#000000", 21],
  ["a colour on itself", "#262729", "#262729", 1],
  ["either way round", "#000000", "#ffffff", 21],
  ["the muted text on the card", "#b9b9b6", "#262729", 7.6],
])("contrast: %s", (_, a, b, ratio) => {
  expect(contrast(a, b)).toBeCloseTo(ratio, 1);
});

test.each([
  ["a colour that reads already stays", "#ffffff", CARD_COLOR, "#ffffff"],
  ["black on the card goes to the first grey that reads, 56 hundredths on", "#000000", CARD_COLOR, "#8f8f8f"],
  ["a grey that lightening cannot make read on white ends as white", "#808080", "#ffffff", "#ffffff"],
])("readableColor: %s", (_, color, background, readable) => {
  expect(readableColor(color, background)).toBe(readable);
});

test("the tiles are dark tints of the readable colours, darker than the glyphs they hold", () => {
  expect(tint("#ffffff", 0.2, "#000000")).toBe("#333333");
  expect(tint("#3b91e6", 0, CARD_COLOR)).toBe(CARD_COLOR);
  expect(tint("#3b91e6", 1, CARD_COLOR)).toBe("#3b91e6");
  for (const name of CLASS_NAMES) {
    expect(contrast(READABLE_CLASS_COLORS[name], CLASS_TILE_COLORS[name])).toBeGreaterThanOrEqual(3);
  }
});

test.each([
  ["Druid", "Druid"],
  ["Warrior", "Warrior"],
  ["DRUID", null],
  ["druid", null],
  ["Monk", null],
  [null, null],
])("knownClass(%s) is %s", (name, known) => {
  expect(knownClass(name)).toBe(known);
});
