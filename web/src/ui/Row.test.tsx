import { act, cleanup, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";

import { breakablePath, CardHeader, homeOf, setHomeFolder } from "./CardTitle";
import { Row } from "./Row";
import { StateMark } from "./StateMark";

afterEach(cleanup);

describe("Row", () => {
  test("a value of the empty text shows no value element at all", () => {
    const { container } = render(<Row state="done" label="Backups" value="" />);
    expect(container.querySelector('[data-slot="row-value"]')).toBeNull();
  });

  test.each([
    { value: "Install", glued: "Install" },
    { value: "Ask me again", glued: "again" },
  ])("with an action, the chevron is glued to the last word of $value", ({ value, glued }) => {
    const onPress = vi.fn();
    const { container } = render(<Row state="waiting" label="Folder" value={value} onPress={onPress} />);
    const chevron = container.querySelector('[data-slot="chevron"]')!;
    const keep = chevron.parentElement!;
    expect(keep.className).toContain("whitespace-nowrap");
    expect(keep.textContent).toBe(glued);
    const button = screen.getByRole("button");
    expect(button.hasAttribute("data-row-press")).toBe(true);
    expect(button.getAttribute("type")).toBe("button");
    button.click();
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  test("without an action there is no button and no chevron", () => {
    const { container } = render(<Row state="off" label="Chat log" value="Off" />);
    expect(container.querySelector("button, [data-slot='chevron']")).toBeNull();
  });

  test("an empty held list behaves as no held list", () => {
    const plain = render(<Row state="done" label="A" value="Ready" />).container.innerHTML;
    cleanup();
    const held = render(<Row state="done" label="A" value="Ready" held={[]} />).container.innerHTML;
    expect(held).toBe(plain);
  });

  test("held values stack invisibly in the value cell, which the slot reference receives", () => {
    const slot = createRef<HTMLElement>();
    const { container } = render(
      <Row
        state="pending"
        label="Addon"
        value="Installing…"
        held={[{ value: "Install" }, { value: "Installed, restart the game", valueBelow: true }]}
        slotRef={slot}
      />,
    );
    const cell = container.querySelector('[data-slot="row-value"]')!;
    expect(slot.current).toBe(cell);
    expect(cell.className).toContain("basis-full");
    const copies = cell.querySelectorAll('[aria-hidden="true"].invisible');
    expect(Array.from(copies, (copy) => copy.textContent)).toEqual(["Install", "Installed, restart the game"]);
    expect(cell.lastElementChild!.textContent).toBe("Installing…");
  });

  test("a row with an id can be focused by script but is not in the tab order", () => {
    render(<Row id="row-wow" state="done" label="World of Warcraft" value="" />);
    const row = document.getElementById("row-wow")!;
    expect(row.tagName).toBe("LI");
    expect(row.tabIndex).toBe(-1);
    row.focus();
    expect(document.activeElement).toBe(row);
  });

  test("the caller's classes win over the row's own", () => {
    render(<Row as="div" id="r" state="done" label="A" value="" className="px-6" />);
    const row = document.getElementById("r")!;
    expect(row.tagName).toBe("DIV");
    expect(row.className).toContain("px-6");
    expect(row.className).not.toContain("px-4");
  });
});

describe("breakablePath", () => {
  test.each([
    { path: "C:\\Games\\Folder", pieces: ["C:\\", "Games\\", "Folder"] },
    { path: "C:\\", pieces: ["C:\\"] },
    { path: "Folder", pieces: ["Folder"] },
    { path: "/home/me/Games/", pieces: ["/", "home/", "me/", "Games/"] },
    { path: "D:\\a/b", pieces: ["D:\\", "a/", "b"] },
  ])("$path breaks into $pieces", ({ path, pieces }) => {
    const { container } = render(<p>{breakablePath(path)}</p>);
    const p = container.firstElementChild!;
    expect(p.textContent).toBe(path);
    expect(p.querySelectorAll("wbr")).toHaveLength(pieces.length - 1);
    const texts = Array.from(p.childNodes)
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.textContent);
    expect(texts).toEqual(pieces);
  });

  test.each([
    { path: "/home/ana/Games/wow", home: "/home/ana", of: "/home/ana" },
    { path: "/home/ana", home: "/home/ana", of: "/home/ana" },
    { path: "/home/anabel/Games", home: "/home/ana", of: null },
    { path: "/opt/games/wow", home: "/home/ana", of: null },
    { path: "/home/ana/Games", home: null, of: null },
  ])("$path lies in the home $home: $of", ({ path, home, of }) => {
    expect(homeOf(path, home)).toBe(of);
  });

  describe("under the player's home", () => {
    afterEach(() => setHomeFolder(null));

    test("shows from ~ once the home is known, while its accessible name keeps the whole path", () => {
      const path = "/home/ana/Games/World of Warcraft";
      // jsdom's accessible names put a space at each <wbr> and span, which browsers do not.
      const name = (accessible: string) => accessible.replace(/\s/g, "") === path.replace(/\s/g, "");
      render(<h3>{breakablePath(path)}</h3>);
      const heading = screen.getByRole("heading", { name });
      expect(heading.querySelector('[aria-hidden="true"]')).toBeNull();

      act(() => setHomeFolder("/home/ana/"));
      expect(screen.getByRole("heading", { name })).toBe(heading);
      const tilde = heading.querySelector('[aria-hidden="true"]')!;
      expect(tilde.textContent).toBe("~");
      expect(tilde.nextElementSibling!.className).toBe("sr-only");
      expect(tilde.nextElementSibling!.textContent).toBe("/home/ana");
      const shown = Array.from(heading.childNodes)
        .filter((node) => !(node instanceof Element && node.className === "sr-only"))
        .map((node) => node.textContent)
        .join("");
      expect(shown).toBe("~/Games/World of Warcraft");
      expect(heading.querySelectorAll("wbr")).toHaveLength(2);
    });

    test.each(["/home/anabel/Games", "/opt/games/wow", "C:\\Games"])("%s shows whole", (path) => {
      setHomeFolder("/home/ana");
      const { container } = render(<p>{breakablePath(path)}</p>);
      expect(container.firstElementChild!.textContent).toBe(path);
      expect(container.querySelector('[aria-hidden="true"]')).toBeNull();
    });
  });

  test("the card header shows the game over the folder's name and the breakable path", () => {
    const { container } = render(<CardHeader name="_retail_" game="World of Warcraft" path={"C:\\Games\\WoW\\_retail_"} />);
    expect(container.querySelector('[data-slot="card-title"]')!.textContent).toBe("World of Warcraft_retail_");
    expect(container.querySelectorAll("wbr")).toHaveLength(3);
  });
});

describe("StateMark", () => {
  test("pending is a turning spinner, not a drawing", () => {
    const { container } = render(<StateMark state="pending" />);
    const mark = container.firstElementChild!;
    expect(mark.getAttribute("data-state")).toBe("pending");
    expect(mark.getAttribute("class")).toContain("animate-spin");
    expect(mark.getAttribute("class")).toContain("state-mark");
    expect(mark.getAttribute("aria-hidden")).toBe("true");
  });

  test.each([
    { state: "done", glyph: "M4.5 8.25 7 10.75 11.5 5.75" },
    { state: "waiting", glyph: "M8 4.25V8l2.5 1.75" },
    { state: "needsYou", glyph: "M8 4.25v4.5M8 11.5v.25" },
  ] as const)("$state is a disc with its glyph cut out", ({ state, glyph }) => {
    const { container } = render(<StateMark state={state} />);
    expect(container.querySelector("circle")!.getAttribute("r")).toBe("8");
    const path = container.querySelector("path.mark-glyph")!;
    expect(path.getAttribute("d")).toBe(glyph);
  });

  test("off is a ring with a dash; hero marks are larger; the caller's size wins", () => {
    const off = render(<StateMark state="off" hero />).container.firstElementChild!;
    expect(off.querySelector("circle")!.getAttribute("r")).toBe("7");
    expect(off.querySelector(".mark-glyph")).toBeNull();
    expect(off.getAttribute("class")).toContain("size-5");
    const sized = render(<StateMark state="done" className="size-3" />).container.firstElementChild!;
    expect(sized.getAttribute("class")).toContain("size-3");
    expect(sized.getAttribute("class")).not.toContain("size-4");
  });
});
