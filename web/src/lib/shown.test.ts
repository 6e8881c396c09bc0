import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { everyWhileShown } from "./shown";

let visibility: DocumentVisibilityState = "visible";
const turn = (to: DocumentVisibilityState) => {
  visibility = to;
  document.dispatchEvent(new Event("visibilitychange"));
};

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, "visibilityState");
});

test.each([
  // Each step: the visibility, then the minutes that pass; ticks: the count expected after each step.
  { name: "shown throughout", start: "visible", steps: [["visible", 3]], ticks: [3] },
  {
    name: "hidden for ten minutes",
    start: "visible",
    steps: [["visible", 2], ["hidden", 10], ["visible", 0], ["visible", 1]],
    ticks: [2, 2, 3, 4],
  },
  {
    name: "made while hidden",
    start: "hidden",
    steps: [["hidden", 5], ["visible", 0], ["visible", 2]],
    ticks: [0, 1, 3],
  },
  { name: "shown twice without hiding", start: "visible", steps: [["visible", 1], ["visible", 0]], ticks: [1, 1] },
] as const)("ticks only while shown, and once at showing again: $name", ({ start, steps, ticks }) => {
  visibility = start;
  const tick = vi.fn();
  const stop = everyWhileShown(60_000, tick);
  steps.forEach(([state, minutes], i) => {
    if (state !== visibility) turn(state);
    vi.advanceTimersByTime(minutes * 60_000);
    expect(tick, `after step ${i}`).toHaveBeenCalledTimes(ticks[i]);
  });
  stop();
});

test("no timer is left while hidden, nor after the stop", () => {
  const stop = everyWhileShown(60_000, () => {});
  expect(vi.getTimerCount()).toBe(1);
  turn("hidden");
  expect(vi.getTimerCount()).toBe(0);
  turn("visible");
  expect(vi.getTimerCount()).toBe(1);
  stop();
  expect(vi.getTimerCount()).toBe(0);
  turn("hidden");
  turn("visible");
  expect(vi.getTimerCount()).toBe(0);
});
