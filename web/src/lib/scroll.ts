// Scroll helpers: bring a group of elements into view under the sticky
// header without leaving a heading or row cut by its edge, and keep the view
// still while the page gets shorter. Distances are CSS pixels; window
// coordinates grow downwards.

// Room kept between a group and the header above it or the window's bottom.
const EDGE_ROOM = 16;
// A row brought out from under the header shows this far below it ...
const ROW_SHOWN_GAP = 8;
// ... or goes wholly under it, this far past its edge.
const ROW_HIDDEN_GAP = 4;

// The bottom edge of the page's header (its first header element) in window
// coordinates, 0 when there is none.
export function headerBottom(): number {
  return document.querySelector("header")?.getBoundingClientRect().bottom ?? 0;
}

// The element's top in document coordinates, summed up its offset parents.
export function documentTop(element: HTMLElement): number {
  let top = 0;
  for (let at: HTMLElement | null = element; at; at = at.offsetParent as HTMLElement | null) top += at.offsetTop;
  return top;
}

// The scroll position that shows an element whose document top and bottom
// are given: 0 when it fits under the header with the page at its top, else
// the one that puts its top 8 px under the header.
export function scrollTargetBelowHeader(
  top: number,
  bottom: number,
  headerBottomPx: number,
  windowHeight: number,
): number {
  if (top >= headerBottomPx && bottom <= windowHeight) return 0;
  return top - headerBottomPx - ROW_SHOWN_GAP;
}

// What `scrollDeltaIntoView` measures, as numbers.
export type GroupLayout = {
  boxes: ReadonlyArray<{ top: number; bottom: number }>; // window coordinates
  rows: ReadonlyArray<{ top: number; height: number }>; // document coordinates
  headerBottom: number;
  windowHeight: number;
  scrollY: number;
  scrollHeight: number;
};

export function deltaForGroup(layout: GroupLayout): number {
  const { boxes, rows, headerBottom: h, windowHeight, scrollY, scrollHeight } = layout;
  if (boxes.length === 0) return 0;
  const top = Math.min(...boxes.map((box) => box.top));
  const bottom = Math.max(...boxes.map((box) => box.bottom));
  const topLimit = h + EDGE_ROOM;
  const bottomLimit = windowHeight - EDGE_ROOM;

  let d = Math.max(0, bottom - bottomLimit);
  // The top of the group wins over its bottom.
  if (top - d < topLimit) d = top - topLimit;
  const largest = Math.max(0, scrollHeight - windowHeight);
  d = Math.min(largest, Math.max(0, scrollY + d)) - scrollY;

  for (const row of rows) {
    const rowTop = row.top - scrollY;
    const rowBottom = rowTop + row.height;
    if (rowTop - d >= h || rowBottom - d <= h) continue;
    // This row would straddle the header's edge.
    const show = rowTop - h - ROW_SHOWN_GAP;
    const hide = rowBottom - h + ROW_HIDDEN_GAP;
    if (bottom - show <= bottomLimit && scrollY + show >= 0) d = show;
    else if (top - hide >= topLimit) d = hide;
    break;
  }
  return Math.abs(d) < 1 ? 0 : d;
}

// The scroll distance (positive downwards) that brings the elements into
// view between the header and the window's bottom; `rows` are the group's
// rows in order, none of which is to be left cut by the header.
export function scrollDeltaIntoView(elements: ReadonlyArray<Element>, rows: ReadonlyArray<HTMLElement> = []): number {
  if (elements.length === 0) return 0;
  return deltaForGroup({
    boxes: elements.map((element) => element.getBoundingClientRect()),
    rows: rows.map((row) => ({ top: documentTop(row), height: row.offsetHeight })),
    headerBottom: headerBottom(),
    windowHeight: window.innerHeight,
    scrollY: window.scrollY,
    scrollHeight: document.documentElement.scrollHeight,
  });
}

// Whether any of the elements still shows some part between the header and
// the window's bottom.
export function anyVisibleBelowHeader(elements: ReadonlyArray<Element>): boolean {
  const h = headerBottom();
  return elements.some((element) => {
    if (!element.isConnected) return false;
    const box = element.getBoundingClientRect();
    return box.top < window.innerHeight && box.bottom > h;
  });
}

// The stop action of each spacer's shrink watcher; a removed spacer frees
// its entry.
const spacerWatchers = new WeakMap<HTMLElement, () => void>();

function spacerHeight(spacer: HTMLElement): number {
  return spacer.getBoundingClientRect().height;
}

// The spacer height that lets the page scroll to position p.
function heightNeeded(spacer: HTMLElement, host: Element, p: number): number {
  if (p <= 0) return 0;
  const hostBottom = host.getBoundingClientRect().bottom + window.scrollY;
  return Math.max(0, Math.ceil(p + window.innerHeight - (hostBottom - spacerHeight(spacer))));
}

// Grows the spacer (never shrinks it here) so that the page can stay at
// scroll position y, and answers the action that starts shrinking it back as
// the reader scrolls up; the action does nothing when no room is held.
export function growScrollSpacer(spacer: HTMLElement, y: number): () => void {
  spacerWatchers.get(spacer)?.();
  const host = spacer.closest("main") ?? document.body;
  const needed = heightNeeded(spacer, host, y);
  if (needed > spacerHeight(spacer)) spacer.style.height = `${needed}px`;
  if (spacerHeight(spacer) === 0) return () => {};

  return () => {
    spacerWatchers.get(spacer)?.();
    const stop = () => {
      window.removeEventListener("scroll", shrink);
      window.removeEventListener("resize", shrink);
      if (spacerWatchers.get(spacer) === stop) spacerWatchers.delete(spacer);
    };
    const shrink = () => {
      const height = Math.min(spacerHeight(spacer), heightNeeded(spacer, host, window.scrollY));
      if (height > 0) {
        spacer.style.height = `${height}px`;
        return;
      }
      spacer.style.height = "";
      stop();
    };
    spacerWatchers.set(spacer, stop);
    window.addEventListener("scroll", shrink, { passive: true });
    window.addEventListener("resize", shrink, { passive: true });
  };
}

// Notes the scroll position and answers the action to run right after a
// change that shortens the page has been drawn: the spacer holds the lost
// room and the view goes back where it was.
export function keepScrollStill(spacer: HTMLElement): () => void {
  const p = window.scrollY;
  return () => {
    growScrollSpacer(spacer, p)();
    window.scrollTo({ top: p, behavior: "instant" });
  };
}
