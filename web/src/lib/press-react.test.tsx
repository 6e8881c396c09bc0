import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, expect, test } from "vitest";

import { arrivedRecently, RepeatClickGuard } from "./press";

afterEach(cleanup);

// An owner as the screens write one: two steps at the same spot, the guard
// wired through React's capture props, the arrival counted from the swap.
function Steps({ now, log }: { now: { value: number }; log: string[] }) {
  const [step, setStep] = useState(1);
  const arrived = useRef<number | null>(null);
  const guard = useRef(new RepeatClickGuard(() => arrivedRecently(arrived.current, now.value))).current;
  const next = () => {
    log.push(`step ${step}`);
    arrived.current = now.value;
    setStep((s) => s + 1);
  };
  return (
    <div onPointerDownCapture={guard.down} onClickCapture={guard.hold} onKeyDownCapture={guard.key}>
      <button key={step} onClick={next}>
        {step === 1 ? "Next" : "Done"}
      </button>
    </div>
  );
}

function pressAt(element: Element, x: number, y: number) {
  fireEvent.pointerDown(element, { button: 0, clientX: x, clientY: y });
  fireEvent.mouseDown(element, { button: 0, detail: 1, clientX: x, clientY: y });
  fireEvent.click(element, { button: 0, detail: 1, clientX: x, clientY: y });
}

test("wired through React's capture props, a quick click on the control that took the clicked one's place is dropped", () => {
  const now = { value: 10_000 };
  const log: string[] = [];
  render(<Steps now={now} log={log} />);
  act(() => pressAt(screen.getByText("Next"), 40, 20));
  now.value += 300;
  act(() => pressAt(screen.getByText("Done"), 41, 21));
  expect(log).toEqual(["step 1"]);
  expect(screen.getByText("Done").hasAttribute("data-held")).toBe(true);

  now.value += 1_000;
  act(() => pressAt(screen.getByText("Done"), 41, 21));
  expect(log).toEqual(["step 1", "step 2"]);
});
