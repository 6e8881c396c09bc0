import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { AppBar, PageTabs, slotFits, TabBadge } from "./AppBar";
import { setTransport } from "./bridge";
import { FakeTransport } from "./bridge/fake";
import { FakeUpdate, updateAt } from "../tests/update/fixtures";
import { StepIndicator } from "./StepIndicator";
import { resetUpdateMemory } from "./update";

let update: FakeUpdate;
beforeEach(() => {
  const shell = new FakeTransport();
  update = new FakeUpdate(shell);
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  resetUpdateMemory();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

/** The root element's font size as the page would read it. */
function rootFontSize(size: string) {
  const read = window.getComputedStyle;
  vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
    const style = read(element, pseudo);
    if (element !== document.documentElement) return style;
    return { ...style, fontSize: size } as CSSStyleDeclaration;
  });
}

function drawnWidth(width: number) {
  const slot = document.createElement("div");
  vi.spyOn(slot, "getBoundingClientRect").mockReturnValue({ width } as DOMRect);
  return slot;
}

describe("slotFits", () => {
  test.each([
    { font: "16px", width: 328, fits: true },
    { font: "16px", width: 327.99, fits: false },
    { font: "20px", width: 410, fits: true },
    { font: "20px", width: 409.5, fits: false },
    // An unreadable size counts 16 px to the rem.
    { font: "", width: 328, fits: true },
    { font: "", width: 327.5, fits: false },
    { font: "large", width: 328, fits: true },
  ])("a slot $width px wide with the root at '$font' fits: $fits", ({ font, width, fits }) => {
    rootFontSize(font);
    expect(slotFits(drawnWidth(width))).toBe(fits);
  });
});

describe("the header", () => {
  // Every update slot is drawn this wide.
  function slotWidth(width: number) {
    const measure = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-update-slot") ? ({ width } as DOMRect) : measure.call(this);
    });
  }

  test.each([
    { name: "without tabs, in a slot that fits", tabs: false, width: 400, shown: true },
    { name: "without tabs, in a slot too narrow", tabs: false, width: 300, shown: false },
    { name: "with the tabs, in a slot that fits", tabs: true, width: 400, shown: false },
  ])("the update notice shows $name: $shown", async ({ tabs, width, shown }) => {
    slotWidth(width);
    update.view = updateAt("offered");
    render(<AppBar displayName="Ada" places={tabs ? { at: "status", go: () => {} } : null} />);
    await settle();
    expect(screen.queryByText("Tessary 1.1.0 is available.") !== null).toBe(shown);
    expect(screen.queryAllByRole("button", { name: /^(Status|Settings)$/ })).toHaveLength(tabs ? 2 : 0);
    expect(screen.getByRole("button", { name: "Ada" })).toBeTruthy();
  });

  test("the logo is a level-one heading holding the horizontal logo and the mark", () => {
    render(<AppBar displayName={null} places={null} />);
    const logos = screen.getAllByRole("img", { name: "Tessary" });
    expect(logos.map((logo) => logo.getAttribute("src"))).toEqual([
      expect.stringMatching(/tessary-horizontal.*\.svg$/),
      expect.stringMatching(/tessary-mark.*\.svg$/),
    ]);
    expect(logos.every((logo) => logo.parentElement!.tagName === "H1")).toBe(true);
  });
});

describe("the tabs", () => {
  test("mark the current page and run go for any tab, the current one too", () => {
    const go = vi.fn();
    render(<PageTabs at="settings" go={go} />);
    const status = screen.getByRole("button", { name: "Status" });
    const settings = screen.getByRole("button", { name: "Settings" });
    expect(status.hasAttribute("aria-current")).toBe(false);
    expect(settings.getAttribute("aria-current")).toBe("page");
    fireEvent.click(settings);
    fireEvent.click(status);
    expect(go.mock.calls).toEqual([["settings"], ["status"]]);
  });

  test("the Settings tab carries the update's badge, and follows it", async () => {
    render(<PageTabs at="status" go={() => {}} />);
    await settle();
    const settings = screen.getByRole("button", { name: "Settings" });
    expect(settings.querySelector("[data-tab-badge]")).toBeNull();
    update.change(updateAt("offered", { failed: true }));
    await settle();
    expect(settings.querySelector("[data-tab-badge]")!.getAttribute("data-tab-badge")).toBe("needsYou");
    expect(screen.getByRole("button", { name: "Status" }).querySelector("[data-tab-badge]")).toBeNull();
    update.change(updateAt("downloading"));
    await settle();
    expect(settings.querySelector("[data-tab-badge]")).toBeNull();
  });
});

test.each([
  { mark: null, drawn: null },
  { mark: "waiting", drawn: "waiting" },
  { mark: "needsYou", drawn: "needsYou" },
] as const)("TabBadge with $mark draws $drawn, hidden from assistive technology", ({ mark, drawn }) => {
  const { container } = render(<TabBadge mark={mark} />);
  const badge = container.querySelector("[data-tab-badge]");
  if (drawn === null) {
    expect(container.innerHTML).toBe("");
    return;
  }
  expect(badge!.getAttribute("data-tab-badge")).toBe(drawn);
  expect(badge!.getAttribute("aria-hidden")).toBe("true");
  expect(badge!.querySelector("[data-slot='state-mark']")!.getAttribute("data-state")).toBe(drawn);
});

test.each([
  { step: 1, bars: ["current", "after", "after", "after"] },
  { step: 2, bars: ["before", "current", "after", "after"] },
  { step: 4, bars: ["before", "before", "before", "current"] },
])("StepIndicator at step $step", ({ step, bars }) => {
  const { container } = render(<StepIndicator step={step} />);
  expect(screen.getByText(`Step ${step} of 4`)).toBeTruthy();
  const shown = [...container.querySelectorAll("[data-bar]")];
  expect(shown.map((bar) => bar.getAttribute("data-bar"))).toEqual(bars);
  expect(shown[0]!.parentElement!.getAttribute("aria-hidden")).toBe("true");
});
