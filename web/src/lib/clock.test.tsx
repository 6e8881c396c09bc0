import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";

import { Clock, useClockText } from "./clock";

afterEach(cleanup);

const minutesSince = (start: number) => (at: number) => `${Math.floor((at - start) / 60)} min`;
const hoursSince = (start: number) => (at: number) => `${Math.floor((at - start) / 3600)} h`;

test.each([
  // ticks: the times the clock moves to; renders: the renders they make; says: the text after each.
  { name: "a text that moves every minute", textAt: minutesSince(0), ticks: [60, 120, 180], renders: 3, says: ["1 min", "2 min", "3 min"] },
  { name: "ticks within the same minute", textAt: minutesSince(0), ticks: [10, 59, 60], renders: 1, says: ["0 min", "0 min", "1 min"] },
  { name: "hours", textAt: hoursSince(0), ticks: [60, 1800, 3599, 3600, 3660], renders: 1, says: ["0 h", "0 h", "0 h", "1 h", "1 h"] },
  { name: "a text that never moves", textAt: () => "Not synced yet", ticks: [60, 120, 86_400], renders: 0, says: ["Not synced yet", "Not synced yet", "Not synced yet"] },
  { name: "the clock set back", textAt: minutesSince(0), ticks: [600, 60, 60], renders: 2, says: ["10 min", "1 min", "1 min"] },
])("a clock's tick renders a text only when it changes ($name)", ({ textAt, ticks, renders, says }) => {
  const clock = new Clock(0);
  let rendered = 0;
  function Text() {
    rendered++;
    return <span data-testid="text">{useClockText(clock, textAt)}</span>;
  }
  const view = render(<Text />);
  const first = rendered;
  const seen = ticks.map((at) => {
    act(() => clock.tick(at));
    return view.getByTestId("text").textContent;
  });
  expect(seen).toEqual(says);
  expect(rendered - first).toBe(renders);
});

test("a time set for a render under way shows with that render, not before, and stops no later tick", () => {
  const clock = new Clock(0);
  function Text({ label }: { label: string }) {
    return <span data-testid="text">{useClockText(clock, (at) => `${label} ${Math.floor(at / 60)}`)}</span>;
  }
  const view = render(<Text label="old" />);
  act(() => clock.setForRender(300));
  expect(view.getByTestId("text").textContent).toBe("old 0");
  view.rerender(<Text label="new" />);
  expect(view.getByTestId("text").textContent).toBe("new 5");
  act(() => clock.tick(360));
  expect(view.getByTestId("text").textContent).toBe("new 6");
});

test("an unmounted text stops following the clock", () => {
  const clock = new Clock(0);
  let rendered = 0;
  function Text() {
    rendered++;
    return <span>{useClockText(clock, minutesSince(0))}</span>;
  }
  const view = render(<Text />);
  view.unmount();
  const after = rendered;
  act(() => clock.tick(600));
  expect(rendered).toBe(after);
});
