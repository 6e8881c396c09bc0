import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, test } from "vitest";

import {
  currentModality,
  firstFocusable,
  focusQuietly,
  focusSeen,
  isTypingKey,
  trackModality,
  useFocusKeeper,
} from "./focus";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

function key(target: EventTarget, key: string, init: KeyboardEventInit = {}) {
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key, ...init }));
}

test.each([
  { key: "a", want: true },
  { key: "Enter", want: true },
  { key: "ArrowDown", want: true },
  { key: "Shift", want: false },
  { key: "Control", want: false },
  { key: "CapsLock", want: false },
  { key: "AltGraph", want: false },
  { key: "a", altKey: true, want: false },
  { key: "a", metaKey: true, want: false },
  { key: "a", ctrlKey: true, want: true },
])("isTypingKey($key, alt $altKey, meta $metaKey) is $want", ({ want, ...event }) => {
  expect(isTypingKey({ altKey: false, metaKey: false, ...event })).toBe(want);
});

describe("focusQuietly and the modality", () => {
  function card() {
    const element = document.createElement("div");
    element.tabIndex = -1;
    document.body.append(element);
    return element;
  }

  test("after a key press the ring shows at once; after a pointer press only once a typing key is pressed", () => {
    trackModality();
    expect(currentModality()).toBe("key");

    const first = card();
    focusQuietly(first);
    expect(document.activeElement).toBe(first);
    expect(first.hasAttribute("data-focus-quiet")).toBe(false);

    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(currentModality()).toBe("pointer");
    const second = card();
    focusQuietly(second);
    expect(document.activeElement).toBe(second);
    expect(second.hasAttribute("data-focus-quiet")).toBe(true);
    key(second, "Shift");
    key(second, "Control");
    expect(second.hasAttribute("data-focus-quiet")).toBe(true);
    key(second, "ArrowDown");
    expect(second.hasAttribute("data-focus-quiet")).toBe(false);
    expect(currentModality()).toBe("key");
  });
});

test("focusSeen marks the element until it loses the focus; with none it does nothing", () => {
  focusSeen(null);
  const heading = document.createElement("h2");
  heading.tabIndex = -1;
  const other = document.createElement("button");
  document.body.append(heading, other);
  focusSeen(heading);
  expect(document.activeElement).toBe(heading);
  expect(heading.hasAttribute("data-focus-seen")).toBe(true);
  other.focus();
  expect(heading.hasAttribute("data-focus-seen")).toBe(false);
});

describe("useFocusKeeper", () => {
  type Folder = { key: string; actions: string[] };
  let remember: () => void = () => {};

  function FolderList({ folders }: { folders: Folder[] }) {
    const containers = useRef(new Map<string, HTMLElement>()).current;
    remember = useFocusKeeper(containers, folders);
    return (
      <ul>
        {folders.map((folder) => (
          <li
            key={folder.key}
            tabIndex={-1}
            data-testid={folder.key}
            ref={(element) => {
              if (element) containers.set(folder.key, element);
              else containers.delete(folder.key);
            }}
          >
            {folder.actions.map((action) => (
              <button key={action}>{action}</button>
            ))}
          </li>
        ))}
      </ul>
    );
  }

  test.each([
    {
      name: "a focused control that is redrawn away hands the focus to its container",
      focus: "Install",
      after: [{ key: "a", actions: ["Installing…"] }, { key: "b", actions: ["Open"] }],
      want: "container a",
    },
    {
      name: "a focused control still in the document keeps the focus",
      focus: "Install",
      after: [{ key: "a", actions: ["Install", "More"] }, { key: "b", actions: ["Open"] }],
      want: "Install",
    },
    {
      name: "focus on a container itself is left where it is",
      focus: "container a",
      after: [{ key: "a", actions: [] }, { key: "b", actions: ["Open"] }],
      want: "container a",
    },
    {
      name: "a container that went with its control leaves the focus to the browser",
      focus: "Install",
      after: [{ key: "b", actions: ["Open"] }],
      want: "body",
    },
  ])("$name", ({ focus, after, want }) => {
    const before = [
      { key: "a", actions: ["Install"] },
      { key: "b", actions: ["Open"] },
    ];
    const view = render(<FolderList folders={before} />);
    const named = (name: string) =>
      name === "body"
        ? document.body
        : name.startsWith("container ")
          ? view.getByTestId(name.slice(10))
          : view.getByText(name);
    act(() => named(focus).focus());
    remember();
    view.rerender(<FolderList folders={after} />);
    expect(document.activeElement).toBe(named(want));
  });
});

describe("firstFocusable", () => {
  test.each([
    ["an enabled button", '<button id="t">go</button>', "t"],
    ["a disabled button is passed over", '<button disabled>no</button><button id="t">go</button>', "t"],
    ["a link without an address is passed over", '<a>no</a><a id="t" href="#x">go</a>', "t"],
    ["a disabled field is passed over", '<input disabled><input id="t">', "t"],
    ["a select", '<select id="t"></select>', "t"],
    ["a text area", '<textarea id="t"></textarea>', "t"],
    ["only script may focus tabindex -1", '<h2 tabindex="-1">no</h2><div id="t" tabindex="0">go</div>', "t"],
    ["document order wins over the kind", '<div id="t" tabindex="0"></div><button>later</button>', "t"],
    ["nothing to focus", '<p>text</p><button disabled>no</button>', null],
  ])("%s", (_, html, id) => {
    document.body.innerHTML = html;
    expect(firstFocusable()?.id ?? null).toBe(id);
  });

  test("what lies inside the parts that are leaving is passed over", () => {
    document.body.innerHTML =
      '<section id="a"><button>no</button></section><section id="b"><a href="#b">no</a></section><button id="t">go</button>';
    const going = ["a", "b"].map((id) => document.getElementById(id)!);
    expect(firstFocusable(going)?.id).toBe("t");
    expect(firstFocusable(going.slice(1))).toBe(document.querySelector("#a button"));
  });
});
