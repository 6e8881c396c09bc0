// Press guards. The screens redraw under the pointer: a row or button can be
// replaced by another one at the same spot between two presses, and a
// double click would then press both. These helpers make every action run
// once per press.

export type Point = { x: number; y: number };

const CONTROLS = 'button, a[href], input, select, textarea, [role="button"], [role="link"]';

function isElement(target: EventTarget | null): target is Element {
  return target !== null && (target as Node).nodeType === Node.ELEMENT_NODE;
}

// The control a press belongs to: the target itself or its nearest ancestor
// that is one. Labels count only for the page-wide multi-click guard.
export function controlAt(target: EventTarget | null, labels = false): Element | null {
  if (!isElement(target)) return null;
  return target.closest(labels ? `${CONTROLS}, label` : CONTROLS);
}

const NOT_TEXT_INPUTS = new Set(["button", "submit", "reset", "checkbox", "radio", "image", "file", "color", "range", "hidden"]);

// Places where a double or triple press selects a word or a line: the
// multi-click guard leaves them alone.
export function isTextEntry(target: EventTarget | null): boolean {
  if (!isElement(target)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(target.type);
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

export const ARRIVAL_WINDOW_MS = 1000;

// Whether content arrived under the pointer a moment ago.
export function arrivedRecently(moment: number | null | undefined, now: number): boolean {
  return moment !== null && moment !== undefined && now - moment < ARRIVAL_WINDOW_MS;
}

// The most a click may stray from the last one, per axis, and still count as
// landing on the same spot.
const SAME_SPOT_PX = 4;

// What the guard reads of a pointer-down and of a click; React's synthetic
// events serve as well as the browser's, so an owner may wire the guard with
// onPointerDownCapture, onClickCapture and onKeyDownCapture.
export type PointerDownAt = Pick<PointerEvent, "button" | "target" | "clientX" | "clientY">;
export type ClickAt = Pick<MouseEvent, "detail" | "target" | "clientX" | "clientY" | "stopPropagation" | "preventDefault">;

// Drops a quick click that lands on a control which has just taken the place
// of the one clicked before. The owner wires `down` to pointer-down, `hold`
// to click and `key` to key-down on its root element, in the capture phase,
// and keeps `arriving` answering whether its content changed a moment ago.
export class RepeatClickGuard {
  private last: { point: Point; control: Element | null } | null;
  private held: Element | null = null;
  private marked: Element | null = null;

  constructor(
    public arriving: () => boolean,
    from?: Point | null,
  ) {
    this.last = from ? { point: from, control: null } : null;
  }

  down = (event: PointerDownAt): void => {
    this.release();
    if (event.button !== 0) return;
    const control = controlAt(event.target);
    const last = this.last;
    if (!control || !last || control === last.control) return;
    if (Math.abs(event.clientX - last.point.x) > SAME_SPOT_PX) return;
    if (Math.abs(event.clientY - last.point.y) > SAME_SPOT_PX) return;
    if (!this.arriving()) return;
    control.setAttribute("data-held", "");
    this.held = control;
    this.marked = control;
  };

  hold = (event: ClickAt): void => {
    const held = this.held;
    this.held = null;
    // Keyboard clicks (detail 0) and the later clicks of a multi-click pass.
    if (event.detail !== 1) return;
    const control = controlAt(event.target);
    if (!control) return;
    if (control === held) {
      event.stopPropagation();
      event.preventDefault();
      return;
    }
    this.last = { point: { x: event.clientX, y: event.clientY }, control };
  };

  key = (): void => this.release();

  release = (): void => {
    this.marked?.removeAttribute("data-held");
    this.marked = null;
    this.held = null;
  };
}

// Reports where each single click on the target lands, and null for a click
// made from the keyboard. Answers a remover.
export function trackClickPoint(target: EventTarget, record: (point: Point | null) => void): () => void {
  const onClick = (event: Event) => {
    const click = event as MouseEvent;
    if (click.detail === 0) record(null);
    else if (click.detail === 1) record({ x: click.clientX, y: click.clientY });
  };
  target.addEventListener("click", onClick, true);
  return () => target.removeEventListener("click", onClick, true);
}

// Drops the second and later clicks of every multi-click on the target, so
// that an action runs once per sequence of presses. Installed on the window
// in the capture phase, it sees every press before any handler of the page.
// Text fields and editable content are left alone: there a double press
// selects a word. Answers a remover.
export function guardMultiClicks(target: EventTarget): () => void {
  let held: Element | null = null;
  const release = () => {
    held?.removeAttribute("data-held");
    held = null;
  };
  const onMouseDown = (event: Event) => {
    release();
    const press = event as MouseEvent;
    if (press.button !== 0 || press.detail <= 1 || isTextEntry(press.target)) return;
    press.preventDefault();
    const control = controlAt(press.target, true);
    if (control) {
      control.setAttribute("data-held", "");
      held = control;
    }
  };
  const onClick = (event: Event) => {
    const click = event as MouseEvent;
    if (click.detail <= 1 || isTextEntry(click.target)) return;
    click.stopPropagation();
    click.preventDefault();
  };
  target.addEventListener("pointerdown", release, true);
  target.addEventListener("keydown", release, true);
  target.addEventListener("mousedown", onMouseDown, true);
  target.addEventListener("click", onClick, true);
  return () => {
    release();
    target.removeEventListener("pointerdown", release, true);
    target.removeEventListener("keydown", release, true);
    target.removeEventListener("mousedown", onMouseDown, true);
    target.removeEventListener("click", onClick, true);
  };
}

// Runs the action once, on the target's next mousedown. Added while a
// pointer-down is being handled, it catches that same press's mousedown; a
// press without a mousedown (touch) is forgotten at the next pointer-down.
export function onNextMouseDown(target: EventTarget, action: (event: MouseEvent) => void): void {
  const off = () => {
    target.removeEventListener("mousedown", onMouseDown, true);
    target.removeEventListener("pointerdown", off, true);
  };
  const onMouseDown = (event: Event) => {
    off();
    action(event as MouseEvent);
  };
  target.addEventListener("mousedown", onMouseDown, true);
  target.addEventListener("pointerdown", off, true);
}

// Gives the control its pressed look until the press ends: buttons that open
// a menu have no :active look of their own for touch and pen.
export function markPressing(control: Element, target: EventTarget): void {
  control.setAttribute("data-pressing", "");
  const end = () => {
    control.removeAttribute("data-pressing");
    target.removeEventListener("pointerup", end, true);
    target.removeEventListener("pointercancel", end, true);
    target.removeEventListener("mousedown", end, true);
  };
  target.addEventListener("pointerup", end, true);
  target.addEventListener("pointercancel", end, true);
  target.addEventListener("mousedown", end, true);
}

// What the press helpers need of a pointer-down, native or from React.
export type PointerDownLike = {
  button: number;
  ctrlKey: boolean;
  pointerType: string;
  currentTarget: EventTarget | null;
  stopPropagation(): void;
};

// A control's pointer-down handler (capture phase) that moves its action to
// the press's mousedown, so that a double press runs it once and the
// toolkit's own pointer-down behaviour never runs. Right presses and
// Ctrl-presses are left to the toolkit.
export function pressOnMouseDown(
  event: PointerDownLike,
  action: (event: MouseEvent) => void,
  target: EventTarget = window,
): void {
  if (event.button !== 0 || event.ctrlKey) return;
  event.stopPropagation();
  if (event.pointerType !== "mouse" && isElement(event.currentTarget)) markPressing(event.currentTarget, target);
  onNextMouseDown(target, (press) => {
    if (press.detail > 1) return;
    press.preventDefault();
    action(press);
  });
}

// The toolkit's outside-press handler of a floating list: closes on the
// press's mousedown, once for a double press.
export function dismissOnMouseDown(
  event: { preventDefault(): void },
  action: () => void,
  target: EventTarget = window,
): void {
  event.preventDefault();
  onNextMouseDown(target, (press) => {
    if (press.detail <= 1) action();
  });
}
