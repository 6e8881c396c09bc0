import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import {
  arrivedRecently,
  dismissOnMouseDown,
  guardMultiClicks,
  pressOnMouseDown,
  RepeatClickGuard,
  trackClickPoint,
  type Point,
} from "./press";

type PressInit = { detail: number; button?: number; x?: number; y?: number; pointerType?: string };

// One press as the browser delivers it: pointer-down, mousedown, pointer-up,
// mouseup, click. Answers the mousedown and the click as dispatched.
function press(target: Element, { detail, button = 0, x = 0, y = 0, pointerType = "mouse" }: PressInit) {
  const at = { bubbles: true, cancelable: true, composed: true, button, clientX: x, clientY: y };
  target.dispatchEvent(new PointerEvent("pointerdown", { ...at, pointerType }));
  const mousedown = new MouseEvent("mousedown", { ...at, detail });
  target.dispatchEvent(mousedown);
  target.dispatchEvent(new PointerEvent("pointerup", { ...at, pointerType }));
  target.dispatchEvent(new MouseEvent("mouseup", { ...at, detail }));
  // Only the primary button produces a click.
  const click = new MouseEvent("click", { ...at, detail });
  if (button === 0) target.dispatchEvent(click);
  return { mousedown, click };
}

function keyboardClick(target: Element) {
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Enter" }));
  const click = new MouseEvent("click", { bubbles: true, cancelable: true, detail: 0 });
  target.dispatchEvent(click);
  return click;
}

let removers: Array<() => void> = [];
afterEach(() => {
  removers.forEach((remove) => remove());
  removers = [];
  document.body.innerHTML = "";
});

function mount(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

describe("guardMultiClicks", () => {
  let clicks: number;
  let button: HTMLButtonElement;

  beforeEach(() => {
    const root = mount(`<button id="b"><span id="inner">Go</span></button>`);
    button = root.querySelector("#b")!;
    clicks = 0;
    button.addEventListener("click", () => clicks++);
    removers.push(guardMultiClicks(window));
  });

  test.each([
    { name: "a double click", details: [1, 2], runs: 1 },
    { name: "a triple click", details: [1, 2, 3], runs: 1 },
    { name: "two separate single clicks", details: [1, 1], runs: 2 },
    { name: "keyboard clicks", details: [0, 0, 0], runs: 3 },
  ])("$name acts $runs time(s)", ({ details, runs }) => {
    for (const detail of details) {
      if (detail === 0) keyboardClick(button);
      else press(button.querySelector("#inner")!, { detail });
    }
    expect(clicks).toBe(runs);
  });

  test("the second press of a double click is held: no focus move, no pressed look, until the next press", () => {
    press(button, { detail: 1 });
    const { mousedown } = press(button, { detail: 2 });
    expect(mousedown.defaultPrevented).toBe(true);
    expect(button.hasAttribute("data-held")).toBe(true);
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(button.hasAttribute("data-held")).toBe(false);
  });

  test("a key press releases the held control", () => {
    press(button, { detail: 2 });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab" }));
    expect(button.hasAttribute("data-held")).toBe(false);
  });

  test("a right-button press marks nothing and drops nothing", () => {
    const { mousedown } = press(button, { detail: 2, button: 2 });
    expect(mousedown.defaultPrevented).toBe(false);
    expect(button.hasAttribute("data-held")).toBe(false);
  });

  test("a label counts as a control: a double click on it toggles its checkbox once", () => {
    const root = mount(`<label id="l"><input type="checkbox" id="c"> Keep</label>`);
    const label = root.querySelector("#l")!;
    const box = root.querySelector<HTMLInputElement>("#c")!;
    press(label, { detail: 1 });
    press(label, { detail: 2 });
    expect(box.checked).toBe(true);
    expect(label.hasAttribute("data-held")).toBe(true);
  });

  test.each([
    { field: `<input type="text">` },
    { field: `<input type="search">` },
    { field: `<textarea></textarea>` },
    { field: `<div contenteditable="true"><b>words</b></div>` },
  ])("$field is left alone, so a double press selects a word", ({ field }) => {
    const root = mount(field);
    const target = root.querySelector("b") ?? root.firstElementChild!;
    let seen = 0;
    target.addEventListener("click", () => seen++);
    press(target, { detail: 1 });
    const { mousedown, click } = press(target, { detail: 2 });
    expect(mousedown.defaultPrevented).toBe(false);
    expect(click.defaultPrevented).toBe(false);
    expect(seen).toBe(2);
  });

  test("the remover stops the guard", () => {
    removers.pop()!();
    press(button, { detail: 1 });
    press(button, { detail: 2 });
    expect(clicks).toBe(2);
  });
});

describe("RepeatClickGuard", () => {
  let root: HTMLElement;
  let first: HTMLButtonElement;
  let next: HTMLButtonElement;
  let arriving: boolean;
  let guard: RepeatClickGuard;
  let pressed: string[];

  function wire(from?: Point) {
    guard = new RepeatClickGuard(() => arriving, from);
    root.addEventListener("pointerdown", guard.down, true);
    root.addEventListener("click", guard.hold, true);
    root.addEventListener("keydown", guard.key, true);
  }

  beforeEach(() => {
    root = mount(`<button id="first">First</button><button id="next">Next</button>`);
    first = root.querySelector("#first")!;
    next = root.querySelector("#next")!;
    pressed = [];
    first.addEventListener("click", () => pressed.push("first"));
    next.addEventListener("click", () => pressed.push("next"));
    arriving = true;
    wire();
  });

  test.each([
    { dx: 4, dy: 0, dropped: true },
    { dx: -4, dy: 4, dropped: true },
    { dx: 5, dy: 0, dropped: false },
    { dx: 0, dy: -5, dropped: false },
  ])("a click on a new control ($dx, $dy) px from the last one is dropped: $dropped", ({ dx, dy, dropped }) => {
    press(first, { detail: 1, x: 100, y: 100 });
    press(next, { detail: 1, x: 100 + dx, y: 100 + dy });
    expect(pressed).toEqual(dropped ? ["first"] : ["first", "next"]);
    expect(next.hasAttribute("data-held")).toBe(dropped);
  });

  test("a click on the same control as the last one is never dropped", () => {
    press(first, { detail: 1, x: 100, y: 100 });
    press(first, { detail: 1, x: 100, y: 100 });
    expect(pressed).toEqual(["first", "first"]);
  });

  test("once the arrival is over, clicks at the same spot go through", () => {
    press(first, { detail: 1, x: 100, y: 100 });
    arriving = false;
    press(next, { detail: 1, x: 100, y: 100 });
    expect(pressed).toEqual(["first", "next"]);
  });

  test("further quick clicks at the same spot stay dropped while content is arriving", () => {
    press(first, { detail: 1, x: 100, y: 100 });
    press(next, { detail: 1, x: 101, y: 100 });
    press(next, { detail: 1, x: 102, y: 101 });
    expect(pressed).toEqual(["first"]);
    arriving = false;
    press(next, { detail: 1, x: 102, y: 101 });
    expect(pressed).toEqual(["first", "next"]);
  });

  test("a keyboard click is never dropped, and a key press releases the mark", () => {
    press(first, { detail: 1, x: 100, y: 100 });
    next.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 100, clientY: 100 }));
    expect(next.hasAttribute("data-held")).toBe(true);
    keyboardClick(next);
    expect(next.hasAttribute("data-held")).toBe(false);
    expect(pressed).toEqual(["first", "next"]);
  });

  test("a right-button press marks nothing", () => {
    press(first, { detail: 1, x: 100, y: 100 });
    press(next, { detail: 1, x: 100, y: 100, button: 2 });
    expect(next.hasAttribute("data-held")).toBe(false);
  });

  test("the click that led to the owner's content counts as the last click", () => {
    root.replaceChildren(next);
    wire({ x: 50, y: 60 });
    press(next, { detail: 1, x: 52, y: 58 });
    expect(pressed).toEqual([]);
  });

  test("with no last click known, nothing is dropped", () => {
    press(next, { detail: 1, x: 100, y: 100 });
    expect(pressed).toEqual(["next"]);
  });
});

test.each([
  { moment: null, now: 5, want: false },
  { moment: 1000, now: 1999, want: true },
  { moment: 1000, now: 2000, want: false },
  { moment: 1000, now: 1000, want: true },
])("arrivedRecently($moment, $now) is $want", ({ moment, now, want }) => {
  expect(arrivedRecently(moment, now)).toBe(want);
});

test("trackClickPoint records single clicks, keyboard clicks as none, and skips later clicks", () => {
  const button = mount(`<button>b</button>`).firstElementChild!;
  const seen: Array<Point | null> = [];
  removers.push(trackClickPoint(window, (point) => seen.push(point)));
  press(button, { detail: 1, x: 3, y: 4 });
  press(button, { detail: 2, x: 3, y: 4 });
  keyboardClick(button);
  expect(seen).toEqual([{ x: 3, y: 4 }, null]);
});

describe("pressOnMouseDown", () => {
  let trigger: HTMLButtonElement;
  let action: ReturnType<typeof vi.fn>;
  let toolkitSaw: number;

  beforeEach(() => {
    trigger = mount(`<button>Account</button>`).firstElementChild as HTMLButtonElement;
    action = vi.fn();
    toolkitSaw = 0;
    trigger.addEventListener("pointerdown", (event) => pressOnMouseDown(event, action), true);
    trigger.addEventListener("pointerdown", () => toolkitSaw++);
  });

  test("a mouse press runs the action on its mousedown, once per double press, without moving the focus", () => {
    const { mousedown } = press(trigger, { detail: 1 });
    press(trigger, { detail: 2 });
    expect(action).toHaveBeenCalledTimes(1);
    expect(mousedown.defaultPrevented).toBe(true);
    expect(toolkitSaw).toBe(0);
  });

  test.each([
    { name: "a right press", init: { button: 2 } },
    { name: "a Ctrl-press", init: { ctrlKey: true } },
  ])("$name is left to the toolkit", ({ init }) => {
    trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, ...init }));
    trigger.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 1, ...init }));
    expect(action).not.toHaveBeenCalled();
    expect(toolkitSaw).toBe(1);
  });

  test("a touch press shows the pressed look until the finger lifts", () => {
    trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch" }));
    expect(trigger.hasAttribute("data-pressing")).toBe(true);
    trigger.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "touch" }));
    expect(trigger.hasAttribute("data-pressing")).toBe(false);
    trigger.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 1 }));
    expect(action).toHaveBeenCalledTimes(1);
  });

  test("a touch press without a mousedown is forgotten at the next press", () => {
    trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch" }));
    trigger.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "touch" }));
    press(trigger, { detail: 1 });
    expect(action).toHaveBeenCalledTimes(1);
  });
});

test("dismissOnMouseDown keeps the toolkit from closing and closes once on a double press outside", () => {
  const outside = mount(`<div>page</div>`).firstElementChild!;
  const close = vi.fn();
  const toolkitEvent = new CustomEvent("dismiss", { cancelable: true });
  dismissOnMouseDown(toolkitEvent, close);
  expect(toolkitEvent.defaultPrevented).toBe(true);
  outside.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 1 }));
  expect(close).toHaveBeenCalledTimes(1);

  dismissOnMouseDown(new CustomEvent("dismiss", { cancelable: true }), close);
  outside.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 2 }));
  expect(close).toHaveBeenCalledTimes(1);
});
