import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { Sheet, SheetContent, SheetTitle } from "./Sheet";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Page({ open, onOpenChange, titleRef }: { open: boolean; onOpenChange?: (open: boolean) => void; titleRef?: (el: HTMLHeadingElement | null) => void }) {
  return (
    <>
      <button>Behind</button>
      <Sheet open={open} onOpenChange={onOpenChange}>
        <SheetContent>
          <SheetTitle ref={titleRef}>Which accounts are yours?</SheetTitle>
          <p data-testid="text">Some words about the accounts.</p>
          <div data-testid="card" tabIndex={-1} className="card">
            A question
          </div>
          <button>Done</button>
        </SheetContent>
      </Sheet>
    </>
  );
}

const mousedown = (element: Element) => !fireEvent.mouseDown(element);

describe("Sheet", () => {
  test("while open it keeps the focus inside and hides the page behind", () => {
    render(<Page open />);
    const content = document.querySelector('[data-slot="sheet-content"]')!;
    expect(content.contains(document.activeElement)).toBe(true);
    expect(screen.getByRole("dialog", { name: "Which accounts are yours?" })).toBe(content);
    expect(screen.queryByRole("button", { name: "Behind" })).toBeNull();
  });

  test("Escape and presses outside leave it open when it has no change handler", async () => {
    const user = userEvent.setup();
    render(<Page open />);
    await user.keyboard("{Escape}");
    await user.click(document.querySelector('[data-slot="sheet-overlay"]')!);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  test("with a change handler, Escape asks to close", async () => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    render(<Page open onOpenChange={onOpenChange} />);
    await user.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  test.each([
    { on: "the overlay", find: () => document.querySelector('[data-slot="sheet-overlay"]')!, keeps: true },
    { on: "plain text in the sheet", find: () => screen.getByTestId("text"), keeps: true },
    { on: "the title", find: () => screen.getByRole("heading"), keeps: true },
    { on: "a card with a tab index", find: () => screen.getByTestId("card"), keeps: false },
    { on: "a button", find: () => screen.getByRole("button", { name: "Done" }), keeps: false },
  ])("a mousedown on $on keeps the focus where it was: $keeps", ({ find, keeps }) => {
    render(<Page open />);
    expect(mousedown(find())).toBe(keeps);
  });

  test("the title reports its height for the scroller's top padding and reaches the caller's ref", () => {
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(52);
    const titleRef = vi.fn();
    render(<Page open titleRef={titleRef} />);
    const title = screen.getByRole("heading");
    expect(titleRef).toHaveBeenCalledWith(title);
    expect(title.getAttribute("data-slot")).toBe("sheet-title");
    const scroller = document.querySelector<HTMLElement>('[data-slot="sheet-scroller"]')!;
    expect(scroller.style.scrollPaddingTop).toBe("calc(52px + 0.5rem)");
  });
});

describe("Sheet while closing", () => {
  // jsdom runs no animations; give the closed state an exit animation, as the
  // style sheet does, so the toolkit keeps the content while it plays.
  beforeEach(() => {
    const real = window.getComputedStyle.bind(window);
    vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
      const style = real(element, pseudo);
      return new Proxy(style, {
        get(target, property) {
          if (property === "animationName") return element.getAttribute("data-state") === "closed" ? "exit" : "enter";
          const value = Reflect.get(target, property);
          return typeof value === "function" ? value.bind(target) : value;
        },
      });
    });
    vi.stubGlobal("CSS", { escape: (text: string) => text });
  });
  afterEach(() => vi.unstubAllGlobals());

  function Owner() {
    const [open, setOpen] = useState(true);
    return (
      <Sheet open={open}>
        <SheetContent>
          <SheetTitle>Questions</SheetTitle>
          <button onClick={() => setOpen(false)}>Done</button>
        </SheetContent>
      </Sheet>
    );
  }

  test("nothing inside can take the focus or a press until it has gone", async () => {
    render(<Owner />);
    const done = screen.getByRole("button", { name: "Done" });
    act(() => done.click());
    const content = document.querySelector<HTMLElement>('[data-slot="sheet-content"]')!;
    expect(content.getAttribute("data-state")).toBe("closed");
    expect(content.hasAttribute("inert")).toBe(true);
    expect(content.className).toContain("data-[state=closed]:pointer-events-none");
    const overlay = document.querySelector<HTMLElement>('[data-slot="sheet-overlay"]')!;
    expect(overlay.className).toContain("data-[state=closed]:pointer-events-none");

    await act(async () => {
      for (const element of [content, overlay]) {
        element.dispatchEvent(Object.assign(new Event("animationend"), { animationName: "exit" }));
      }
    });
    expect(document.querySelector('[data-slot="sheet-content"]')).toBeNull();
  });
});
