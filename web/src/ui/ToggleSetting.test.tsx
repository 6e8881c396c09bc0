import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";

import { ToggleSetting } from "./ToggleSetting";

afterEach(cleanup);

// A store whose reads and writes settle when the test says so.
function store(initial: boolean) {
  let stored = initial;
  const writes: Array<{ on: boolean; resolve: () => void; reject: () => void }> = [];
  const reads: Array<{ resolve: (value: boolean) => void; reject: () => void }> = [];
  return {
    writes,
    reads,
    get stored() {
      return stored;
    },
    read: vi.fn(
      () =>
        new Promise<boolean>((resolve, reject) => {
          reads.push({ resolve, reject });
        }),
    ),
    keep: vi.fn(
      (on: boolean) =>
        new Promise<void>((resolve, reject) => {
          writes.push({
            on,
            resolve: () => {
              stored = on;
              resolve();
            },
            reject: () => reject(new Error("refused")),
          });
        }),
    ),
  };
}

const settle = () => act(async () => {});
const switchOf = () => screen.getByRole("switch");
const shownOn = () => switchOf().getAttribute("aria-checked") === "true";

describe("ToggleSetting", () => {
  test("reads the stored flag when first shown; nothing shows until then", async () => {
    const s = store(true);
    const { container } = render(<ToggleSetting id="start-with-windows" label="Start with the computer" read={s.read} keep={s.keep} />);
    expect(container.innerHTML).toBe("");
    await act(async () => s.reads[0]!.resolve(true));
    expect(shownOn()).toBe(true);
    expect(screen.getByLabelText("Start with the computer")).toBe(switchOf());
  });

  test("a failed first read leaves the setting hidden", async () => {
    const s = store(true);
    const { container } = render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} />);
    await act(async () => s.reads[0]!.reject());
    expect(container.innerHTML).toBe("");
  });

  test("quick flips show at once and are stored one after another, in flip order", async () => {
    const s = store(false);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    act(() => switchOf().click());
    act(() => switchOf().click());
    act(() => switchOf().click());
    expect(shownOn()).toBe(true);
    await settle();
    // The second write waits for the first to settle.
    expect(s.keep.mock.calls).toEqual([[true]]);
    await act(async () => s.writes[0]!.resolve());
    expect(s.keep.mock.calls).toEqual([[true], [false]]);
    await act(async () => s.writes[1]!.resolve());
    await act(async () => s.writes[2]!.resolve());
    expect(s.keep.mock.calls).toEqual([[true], [false], [true]]);
    expect(s.stored).toBe(true);
  });

  test("with the value given, the store is never read until a write fails", async () => {
    const s = store(false);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    act(() => switchOf().click());
    await settle();
    await act(async () => s.writes[0]!.resolve());
    expect(s.read).not.toHaveBeenCalled();
  });

  test.each([
    ["No space left on device (os error 28)", "Couldn't save this: No space left on device."],
    ["config.json is read-only.", "Couldn't save this: config.json is read-only."],
    ["", "Something went wrong."],
  ])("a write the native side refuses with %j names that cause", async (cause, shown) => {
    const keep = vi.fn(() => Promise.reject(cause));
    render(<ToggleSetting id="t" label="T" read={() => Promise.resolve(false)} keep={keep} value={false} />);
    act(() => switchOf().click());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(shown);
  });

  test("a failed write shows the message and the stored flag again; later writes still run; a success clears the message", async () => {
    const s = store(false);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    act(() => switchOf().click());
    await settle();
    await act(async () => s.writes[0]!.reject());
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
    expect(s.read).toHaveBeenCalledTimes(1);
    await act(async () => s.reads[0]!.resolve(false));
    expect(shownOn()).toBe(false);

    act(() => switchOf().click());
    await settle();
    await act(async () => s.writes[1]!.resolve());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shownOn()).toBe(true);
  });

  test("when the second of three flips fails, the third still runs and the re-read does not undo it", async () => {
    const s = store(false);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    act(() => switchOf().click()); // on
    act(() => switchOf().click()); // off
    await settle();
    await act(async () => s.writes[0]!.resolve());
    act(() => switchOf().click()); // on, made while the second write is under way
    await act(async () => s.writes[1]!.reject());
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(s.keep.mock.calls).toEqual([[true], [false], [true]]);
    // The re-read answers with what was stored before the third write landed.
    await act(async () => s.reads[0]!.resolve(true));
    expect(shownOn()).toBe(true);
    await act(async () => s.writes[2]!.resolve());
    expect(shownOn()).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a later flip wins over the re-read that a failure started", async () => {
    const s = store(true);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={true} />);
    act(() => switchOf().click()); // off
    await settle();
    await act(async () => s.writes[0]!.reject());
    act(() => switchOf().click()); // on
    act(() => switchOf().click()); // off again, before the re-read answers
    await act(async () => s.reads[0]!.resolve(true));
    expect(shownOn()).toBe(false);
  });

  test("a failed re-read keeps the flag shown", async () => {
    const s = store(false);
    render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    act(() => switchOf().click());
    await settle();
    await act(async () => s.writes[0]!.reject());
    await act(async () => s.reads[0]!.reject());
    expect(shownOn()).toBe(true);
  });

  test("the shown flag follows a value the caller changes", () => {
    const s = store(false);
    const view = render(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={false} />);
    view.rerender(<ToggleSetting id="t" label="T" read={s.read} keep={s.keep} value={true} />);
    expect(shownOn()).toBe(true);
  });
});
