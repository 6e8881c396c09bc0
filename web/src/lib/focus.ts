import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

// Focus helpers: keep the keyboard focus in a sensible place when the focused
// control is redrawn away, and make focus moved by script visible or quiet
// depending on how the player last interacted.

export type Modality = "key" | "pointer";

let modality: Modality | undefined;

export function currentModality(): Modality | undefined {
  return modality;
}

const NOT_TYPING = new Set([
  "Alt",
  "AltGraph",
  "Control",
  "Meta",
  "OS",
  "Shift",
  "Super",
  "Hyper",
  "Fn",
  "FnLock",
  "CapsLock",
  "NumLock",
  "ScrollLock",
  "Symbol",
  "SymbolLock",
]);

export function isTypingKey(event: Pick<KeyboardEvent, "key" | "altKey" | "metaKey">): boolean {
  return !NOT_TYPING.has(event.key) && !event.altKey && !event.metaKey;
}

// Follows, for the page's whole life, whether the player last used the
// keyboard or a pointer. Later calls do nothing.
export function trackModality(): void {
  if (modality !== undefined) return;
  modality = "key";
  document.addEventListener("pointerdown", () => (modality = "pointer"), true);
  document.addEventListener(
    "keydown",
    (event) => {
      if (isTypingKey(event)) modality = "key";
    },
    true,
  );
}

// Focuses the element without scrolling. After pointer input its focus ring
// stays off until a typing key is pressed on it; it comes back on its own
// only when the element loses the focus inside the window (not when the
// whole window loses it).
export function focusQuietly(element: HTMLElement): void {
  if (modality === "pointer") {
    element.setAttribute("data-focus-quiet", "");
    const stop = () => {
      element.removeAttribute("data-focus-quiet");
      element.removeEventListener("keydown", onKey);
      element.removeEventListener("blur", onBlur);
    };
    const onKey = (event: KeyboardEvent) => {
      if (isTypingKey(event)) stop();
    };
    const onBlur = () => {
      if (document.hasFocus()) stop();
    };
    element.addEventListener("keydown", onKey);
    element.addEventListener("blur", onBlur);
  }
  element.focus({ preventScroll: true });
}

// Focuses the element without scrolling and shows its focus ring until it
// loses the focus, whatever the engine thinks of the focus's visibility.
export function focusSeen(element: HTMLElement | null | undefined): void {
  if (!element) return;
  element.setAttribute("data-focus-seen", "");
  element.addEventListener("blur", () => element.removeAttribute("data-focus-seen"), { once: true });
  element.focus({ preventScroll: true });
}

// Keeps the focus inside a list whose rows are replaced as data arrives.
// `containers` is a live map, kept current by the owner as it renders, from a
// key to the container element drawn for it; `redraw` changes whenever the
// owner redraws its list. The owner calls the answered `remember` just before
// it applies new data. When the focused control is gone after the redraw, its
// container takes the focus (quietly, after pointer input).
export function useFocusKeeper(containers: ReadonlyMap<string, HTMLElement>, redraw: unknown): () => void {
  const record = useRef<{ key: string; control: Element } | null>(null);

  useEffect(() => trackModality(), []);

  const remember = useCallback(() => {
    record.current = null;
    const focused = document.activeElement;
    if (!focused) return;
    for (const [key, container] of containers) {
      if (container !== focused && container.contains(focused)) {
        record.current = { key, control: focused };
        return;
      }
    }
  }, [containers]);

  useLayoutEffect(() => {
    const kept = record.current;
    record.current = null;
    if (!kept || kept.control.isConnected) return;
    const container = containers.get(kept.key);
    if (container) focusQuietly(container);
    // Only a change of the redraw value counts as a redraw of the list.
  }, [redraw]);

  return remember;
}

// What takes the keyboard focus when the page starts over: an enabled button,
// a link that leads somewhere, an enabled field, or anything put in the tab
// order on purpose.
const FOCUSABLE = [
  "button:not(:disabled)",
  "a[href]",
  "input:not(:disabled)",
  "select",
  "textarea",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

// The first such element of the page, in document order, outside the parts
// in `leaving` (about to go), or null.
export function firstFocusable(leaving: readonly Element[] = [], root: ParentNode = document): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (!leaving.some((part) => part.contains(element))) return element;
  }
  return null;
}
