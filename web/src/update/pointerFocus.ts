// Which element got the focus from a pointer, for the whole page: a press
// marks that a pointer is in use, and the focus that lands meanwhile, or
// rests where the press ended, counts as the pointer's.

let installed = false;
let pressing = false;
let fromPointer: Element | null = null;

/** Starts following the pointer's focus; later calls do nothing. */
export function trackPointerFocus(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("pointerdown", () => (pressing = true), true);
  const ended = () => {
    pressing = false;
    fromPointer = document.activeElement;
  };
  document.addEventListener("pointerup", ended, true);
  document.addEventListener("pointercancel", ended, true);
  document.addEventListener(
    "focusin",
    (event) => {
      if (pressing) fromPointer = event.target as Element;
    },
    true,
  );
}

/** Whether the element's focus came from a pointer. */
export function focusedByPointer(element: Element): boolean {
  return fromPointer === element;
}
