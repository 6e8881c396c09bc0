import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { readyChip, READY_MS } from "./copyRecord";
import { NoticeTextView } from "./NoticeTextView";

const COPIED = "Copied from another PC. Type /tkm sync newid in game, then /reload.";

let writeText: ReturnType<typeof vi.fn>;
beforeEach(() => {
  vi.useFakeTimers();
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await Promise.resolve();
});
const chips = () => screen.getAllByRole("button");
const saying = () => chips().map((chip) => chip.querySelector('[data-slot="ready"]')?.textContent ?? null);

test("the copied text shows two chips named by their commands, and a click copies the command", async () => {
  render(<NoticeTextView text={COPIED} />);
  expect(chips().map((chip) => chip.getAttribute("aria-label"))).toEqual(["/tkm sync newid", "/reload"]);
  // The full stop after the second chip sits with it, out of the chip.
  expect(chips()[1]!.parentElement!.textContent).toBe("/reloadReady to paste.");

  act(() => chips()[1]!.click());
  await settle();
  expect(writeText.mock.calls).toEqual([["/reload"]]);
  expect(saying()).toEqual([null, "Ready to paste"]);
});

test("a copy on a second chip moves the words at once; they go 1.8 s after the last copy", async () => {
  render(
    <>
      <NoticeTextView text={COPIED} />
      <NoticeTextView text="Then /reload." />
    </>,
  );
  act(() => chips()[0]!.click());
  await settle();
  expect(saying()).toEqual(["Ready to paste", null, null]);

  act(() => vi.advanceTimersByTime(1000));
  act(() => chips()[2]!.click());
  await settle();
  expect(saying()).toEqual([null, null, "Ready to paste"]);

  // The second copy restarted the time.
  act(() => vi.advanceTimersByTime(READY_MS - 1));
  expect(saying()).toEqual([null, null, "Ready to paste"]);
  act(() => vi.advanceTimersByTime(1));
  expect(saying()).toEqual([null, null, null]);
  expect(readyChip()).toBeNull();
});

test("the same chip copied again starts its words anew and keeps them 1.8 s from then", async () => {
  render(<NoticeTextView text={COPIED} />);
  act(() => chips()[0]!.click());
  await settle();
  const first = chips()[0]!.querySelector('[data-slot="ready"]');
  const before = readyChip()!.copies;

  act(() => vi.advanceTimersByTime(1500));
  act(() => chips()[0]!.click());
  await settle();
  expect(readyChip()!.copies).toBe(before + 1);
  // A new element, so its fade-in runs again.
  expect(chips()[0]!.querySelector('[data-slot="ready"]')).not.toBe(first);
  act(() => vi.advanceTimersByTime(1500));
  expect(saying()).toEqual(["Ready to paste", null]);
  act(() => vi.advanceTimersByTime(300));
  expect(saying()).toEqual([null, null]);
});

test("a chip that leaves the screen while it says Ready to paste clears the record", async () => {
  const view = render(<NoticeTextView text={COPIED} />);
  act(() => chips()[1]!.click());
  await settle();
  expect(readyChip()).not.toBeNull();
  view.rerender(<NoticeTextView text="Can't reach Tessary. Still trying." />);
  expect(readyChip()).toBeNull();
});

test("a chip gone before its copy settled takes no record", async () => {
  let finish!: () => void;
  writeText.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
  const view = render(<NoticeTextView text={COPIED} />);
  act(() => chips()[1]!.click());
  await settle();
  view.unmount();
  finish();
  await settle();
  expect(readyChip()).toBeNull();
});

test.each([
  ["refused", () => Promise.reject(new Error("denied"))],
  ["missing", null],
])("a %s clipboard changes nothing", async (_, write) => {
  Object.defineProperty(navigator, "clipboard", {
    value: write === null ? undefined : { writeText: write },
    configurable: true,
  });
  render(<NoticeTextView text={COPIED} />);
  act(() => chips()[0]!.click());
  await settle();
  expect(saying()).toEqual([null, null]);
  expect(readyChip()).toBeNull();
});
