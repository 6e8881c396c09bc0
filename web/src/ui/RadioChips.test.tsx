import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type KeyboardEvent } from "react";
import { afterEach, expect, test, vi } from "vitest";

import { RadioChip, RadioChips } from "./RadioChips";

afterEach(cleanup);

function Channels({ onKeyDown, onChange }: { onKeyDown?: (e: KeyboardEvent<HTMLDivElement>) => void; onChange?: (v: string) => void }) {
  const [value, setValue] = useState("stable");
  return (
    <RadioChips
      aria-label="Channel"
      value={value}
      onValueChange={(next) => {
        onChange?.(next);
        setValue(next);
      }}
      onKeyDown={onKeyDown}
      className="flex flex-wrap"
    >
      <RadioChip value="stable">Stable</RadioChip>
      <RadioChip value="beta">Beta</RadioChip>
      <RadioChip value="alpha">Alpha</RadioChip>
    </RadioChips>
  );
}

const chip = (name: string) => screen.getByRole("radio", { name });
const checked = () => screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true").map((r) => r.textContent);

test("an arrow key moves to the next chip and selects it, wrapping at the ends", async () => {
  const user = userEvent.setup();
  const onChange = vi.fn();
  render(<Channels onChange={onChange} />);
  act(() => chip("Stable").focus());
  await user.keyboard("{ArrowRight}");
  expect(document.activeElement).toBe(chip("Beta"));
  expect(checked()).toEqual(["Beta"]);
  await user.keyboard("{ArrowLeft}{ArrowLeft}");
  expect(checked()).toEqual(["Alpha"]);
  // Selected once per move, never clicked a second time.
  expect(onChange.mock.calls).toEqual([["beta"], ["stable"], ["alpha"]]);
});

// A caller that moves the focus two chips on, a turn later, for any key:
// it stands in for a toolkit that moves the focus without selecting (the
// key already released), so only the widget's own step can select.
function focusLater(event: KeyboardEvent<HTMLDivElement>) {
  const radios = Array.from(event.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]'));
  const to = radios[(radios.indexOf(document.activeElement as HTMLElement) + 2) % radios.length]!;
  setTimeout(() => to.focus(), 0);
}

test.each([
  { keys: "{ArrowDown}", selected: ["Alpha"] },
  { keys: "{Shift>}{ArrowDown}{/Shift}", selected: ["Stable"] },
  { keys: "{Control>}{ArrowDown}{/Control}", selected: ["Stable"] },
  { keys: "{Tab}", selected: ["Stable"] },
])("after the caller's key handler, $keys leads to $selected", async ({ keys, selected }) => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<Channels onKeyDown={focusLater} />);
    act(() => chip("Stable").focus());
    await user.keyboard(keys);
    await act(async () => vi.runAllTimers());
    expect(checked()).toEqual(selected);
  } finally {
    vi.useRealTimers();
  }
});

test("the group carries its slot, and the caller's layout replaces the default grid", () => {
  render(<Channels />);
  const group = screen.getByRole("radiogroup");
  expect(group.getAttribute("data-slot")).toBe("radio-group");
  expect(group.className).toContain("flex");
  expect(group.className).not.toMatch(/\bgrid\b/);
  expect(chip("Beta").getAttribute("data-slot")).toBe("radio-chip");
});
