import { afterEach, describe, expect, test, vi } from "vitest";

import {
  anyVisibleBelowHeader,
  deltaForGroup,
  documentTop,
  growScrollSpacer,
  scrollDeltaIntoView,
  scrollTargetBelowHeader,
  type GroupLayout,
} from "./scroll";

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

// A window 800 px high under a header whose bottom is at 72, the page 3000 px
// tall and scrolled to 500.
const base: GroupLayout = { boxes: [], rows: [], headerBottom: 72, windowHeight: 800, scrollY: 500, scrollHeight: 3000 };

describe("deltaForGroup", () => {
  test.each([
    { name: "no elements", layout: {}, want: 0 },
    { name: "a group already in view", layout: { boxes: [{ top: 200, bottom: 400 }] }, want: 0 },
    { name: "a group 0.5 px past the bottom limit", layout: { boxes: [{ top: 300, bottom: 784.5 }] }, want: 0 },
    { name: "a group 0.5 px into the top limit", layout: { boxes: [{ top: 87.5, bottom: 300 }] }, want: 0 },
    { name: "a group below the window", layout: { boxes: [{ top: 900, bottom: 1000 }] }, want: 216 },
    { name: "a group under the header", layout: { boxes: [{ top: 10, bottom: 60 }] }, want: -78 },
    {
      name: "a group taller than the room is aligned by its top, 16 px under the header",
      layout: { boxes: [{ top: 400, bottom: 600 }, { top: 300, bottom: 1500 }] },
      want: 300 - 88,
    },
    { name: "the page cannot scroll above its top", layout: { scrollY: 30, boxes: [{ top: 10, bottom: 60 }] }, want: -30 },
    {
      name: "the page cannot scroll past its end",
      layout: { scrollY: 2150, boxes: [{ top: 900, bottom: 1000 }] },
      want: 2200 - 2150,
    },
  ])("$name: $want", ({ layout, want }) => {
    expect(deltaForGroup({ ...base, ...layout })).toBe(want);
  });

  // Rows are the page's rows around the group (its heading, the rows above
  // it); the page is scrolled to 500, so a row's document top is 500 more
  // than its window top.
  test.each([
    {
      name: "a row that the scroll would leave straddling the header is shown whole, 8 px under it",
      boxes: [{ top: 60, bottom: 500 }],
      rows: [{ top: 500 + 0, height: 50 }],
      want: 0 - 72 - 8,
    },
    {
      name: "rows that would not straddle are passed over",
      boxes: [{ top: 60, bottom: 500 }],
      rows: [
        { top: 500 + 200, height: 40 },
        { top: 500 + 0, height: 50 },
      ],
      want: 0 - 72 - 8,
    },
    {
      name: "a row whose showing would push the group's bottom out goes wholly under the header",
      boxes: [{ top: 500, bottom: 900 }],
      rows: [{ top: 500 + 180, height: 40 }],
      want: 220 - 72 + 4,
    },
    {
      name: "a row that can be neither shown nor hidden leaves the distance as it was",
      boxes: [{ top: 300, bottom: 1200 }],
      rows: [{ top: 500 + 250, height: 40 }],
      want: 300 - 88,
    },
  ])("$name", ({ boxes, rows, want }) => {
    expect(deltaForGroup({ ...base, boxes, rows })).toBe(want);
  });
});
test.each([
  { top: 100, bottom: 700, want: 0 },
  { top: 72, bottom: 800, want: 0 },
  { top: 50, bottom: 300, want: 50 - 72 - 8 },
  { top: 900, bottom: 1000, want: 900 - 72 - 8 },
])("scrollTargetBelowHeader($top, $bottom) under a header at 72 in an 800 px window is $want", ({ top, bottom, want }) => {
  expect(scrollTargetBelowHeader(top, bottom, 72, 800)).toBe(want);
});

function box(element: Element, top: number, bottom: number) {
  vi.spyOn(element, "getBoundingClientRect").mockReturnValue({ top, bottom, height: bottom - top } as DOMRect);
}

test("scrollDeltaIntoView measures the header, the elements and the window", () => {
  const header = document.createElement("header");
  const card = document.createElement("section");
  document.body.append(header, card);
  box(header, 0, 72);
  box(card, 900, 1000);
  vi.spyOn(window, "innerHeight", "get").mockReturnValue(800);
  vi.spyOn(document.documentElement, "scrollHeight", "get").mockReturnValue(3000);
  expect(scrollDeltaIntoView([card])).toBe(216);
  expect(scrollDeltaIntoView([])).toBe(0);
});

test("anyVisibleBelowHeader looks only at elements still in the page and below the header", () => {
  const header = document.createElement("header");
  const under = document.createElement("div");
  const shown = document.createElement("div");
  const gone = document.createElement("div");
  document.body.append(header, under, shown);
  box(header, 0, 72);
  box(under, 10, 72);
  box(shown, 70, 80);
  box(gone, 100, 200);
  vi.spyOn(window, "innerHeight", "get").mockReturnValue(800);
  expect(anyVisibleBelowHeader([under, gone])).toBe(false);
  expect(anyVisibleBelowHeader([under, shown])).toBe(true);
});

test("documentTop sums the offsets up the whole chain", () => {
  const outer = document.createElement("div");
  const inner = document.createElement("div");
  outer.append(inner);
  document.body.append(outer);
  vi.spyOn(outer, "offsetTop", "get").mockReturnValue(100);
  vi.spyOn(inner, "offsetTop", "get").mockReturnValue(25);
  vi.spyOn(inner, "offsetParent", "get").mockReturnValue(outer);
  vi.spyOn(outer, "offsetParent", "get").mockReturnValue(null);
  expect(documentTop(inner)).toBe(125);
});

describe("growScrollSpacer", () => {
  // A main element whose content ends at document 1000 plus the spacer,
  // in an 800 px window.
  function page() {
    const main = document.createElement("main");
    const spacer = document.createElement("div");
    main.append(spacer);
    document.body.append(main);
    const height = () => parseFloat(spacer.style.height || "0");
    vi.spyOn(spacer, "getBoundingClientRect").mockImplementation(() => ({ height: height() }) as DOMRect);
    vi.spyOn(main, "getBoundingClientRect").mockImplementation(
      () => ({ bottom: 1000 + height() - window.scrollY }) as DOMRect,
    );
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(800);
    return spacer;
  }

  test("a position of 0 or less leaves a spacer without height alone and answers an action that does nothing", () => {
    const spacer = page();
    const listen = vi.spyOn(window, "addEventListener");
    growScrollSpacer(spacer, 0)();
    growScrollSpacer(spacer, -20)();
    expect(spacer.style.height).toBe("");
    expect(listen).not.toHaveBeenCalled();
  });

  test("it holds the room for the position, then shrinks as the reader scrolls up and clears at the top", () => {
    const spacer = page();
    let scrollY = 0;
    vi.spyOn(window, "scrollY", "get").mockImplementation(() => scrollY);
    // The content shrank to 1000 px while the reader was at 500.
    growScrollSpacer(spacer, 500.4)();
    expect(spacer.style.height).toBe("301px");

    scrollY = 400;
    window.dispatchEvent(new Event("scroll"));
    expect(spacer.style.height).toBe("200px");
    scrollY = 450;
    window.dispatchEvent(new Event("scroll"));
    expect(spacer.style.height).toBe("200px");
    scrollY = 150;
    window.dispatchEvent(new Event("scroll"));
    expect(spacer.style.height).toBe("");

    const remove = vi.spyOn(window, "removeEventListener");
    window.dispatchEvent(new Event("scroll"));
    expect(remove).not.toHaveBeenCalled();
  });
});
