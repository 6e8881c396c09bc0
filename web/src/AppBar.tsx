import { useLayoutEffect, useRef, useState, type RefObject } from "react";

import { horizontalLogoUrl, markUrl } from "./assets/logos";
import { AccountMenu } from "./auth/AccountMenu";
import { mergeClasses } from "./lib/classes";
import { PAGES, type Page } from "./root";
import { pageLabels, PRODUCT } from "./texts";
import { StateMark } from "./ui";
import { UpdateNotice, useUpdateBadge, type TabMark } from "./update";

/** The page shown and the way to another, for the header's tabs. */
export interface Places {
  at: Page;
  go: (page: Page) => void;
}

// The header's update notice is 19.75rem wide with 0.75rem beside it.
const NOTICE_ROOM_REM = 20.5;
const REM_WHEN_UNREADABLE_PX = 16;

/** The root element's font size in pixels; 16 when it cannot be read. */
export function rootFontPx(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : REM_WHEN_UNREADABLE_PX;
}

/** Whether the header's update slot has room for the notice. */
export function slotFits(slot: Element): boolean {
  return slot.getBoundingClientRect().width >= NOTICE_ROOM_REM * rootFontPx();
}

// Measures the element when it is first drawn (or drawn anew for another
// key) and again each time its size changes, before the screen is painted.
function useMeasured<T extends Element>(element: RefObject<T | null>, measure: (element: T) => void, key: unknown) {
  const latest = useRef(measure);
  latest.current = measure;
  useLayoutEffect(() => {
    const target = element.current;
    if (target === null) return;
    latest.current(target);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => latest.current(target));
    observer.observe(target, { box: "border-box" });
    return () => observer.disconnect();
  }, [element, key]);
}

/**
 * The header: the logo, the page tabs when `places` is given, the slot of
 * the update notice, and the account menu.
 */
export function AppBar({ displayName, places }: { displayName: string | null; places: Places | null }) {
  const slot = useRef<HTMLDivElement>(null);
  const [fits, setFits] = useState(false);
  useMeasured(slot, (element) => setFits(slotFits(element)), null);

  return (
    <header
      data-slot="app-bar"
      className="app-bar @container/bar sticky top-0 z-40 border-b border-border bg-nav @max-[16.5rem]/window:static"
    >
      <div className="flex w-full items-center gap-4 px-4 py-1 @min-[40rem]/bar:px-6 @max-[21rem]/bar:gap-1.5 @max-[21rem]/bar:px-2 @max-[16.5rem]/bar:flex-wrap">
        {/* In forced-colour mode the logo keeps its own colours on a plate of the bar's colour. */}
        <h1 className="flex min-h-11 shrink-0 items-center forced-colors:rounded-control forced-colors:bg-nav forced-colors:px-2 forced-colors:forced-color-adjust-none">
          <img
            src={horizontalLogoUrl}
            alt={PRODUCT}
            width={134}
            height={28}
            className="hidden h-7 w-auto @min-[36rem]/bar:block"
          />
          <img src={markUrl} alt={PRODUCT} width={29} height={28} className="block h-7 w-auto @min-[36rem]/bar:hidden" />
        </h1>
        {places !== null && <PageTabs at={places.at} go={places.go} />}
        <div className="flex min-w-0 flex-1 items-center justify-end">
          <div ref={slot} data-update-slot="" className="flex min-w-0 flex-1 justify-end">
            <UpdateNotice placement="bar" fits={fits && places === null} />
          </div>
          <div className="-mr-3 flex min-w-20 shrink-0 justify-end @max-[21rem]/bar:-mr-2">
            <AccountMenu displayName={displayName} />
          </div>
        </div>
      </div>
    </header>
  );
}

// Merged when the first tab is drawn, not as the script loads: the merge
// helper builds its tables on its first call, and the splash, the window's
// first frame, has no use for them.
let tabClasses: string | undefined;
function tab(): string {
  tabClasses ??= mergeClasses(
    "relative h-full min-h-11 rounded-t-control border-b-2 border-transparent px-3 @max-[21rem]/bar:px-1.5",
    "text-sm font-bold whitespace-nowrap text-muted-foreground outline-none transition-colors duration-150",
    "hover:border-muted-foreground/40 hover:bg-foreground/5 hover:text-foreground",
    "aria-[current=page]:text-foreground aria-[current=page]:hover:border-transparent",
    "pressed:bg-foreground/10 focus-visible:focus-halo",
    "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-solid forced-colors:focus-visible:outline-offset-2",
    "forced-colors:focus-visible:outline-[Highlight] forced-colors:focus-visible:shadow-none",
  );
  return tabClasses;
}

/** One tab per page; the current page's tab is underlined. */
export function PageTabs({ at, go }: Places) {
  const list = useRef<HTMLUListElement>(null);
  const current = useRef<HTMLButtonElement>(null);
  const [line, setLine] = useState<{ left: number; width: number } | null>(null);
  const badge = useUpdateBadge();

  useMeasured(
    current,
    (button) => {
      const box = button.getBoundingClientRect();
      const listLeft = list.current?.getBoundingClientRect().left ?? box.left;
      setLine({ left: box.left - listLeft, width: box.width });
    },
    at,
  );

  return (
    <nav
      data-slot="page-tabs"
      className="-my-1 flex shrink-0 self-stretch @max-[16.5rem]/bar:order-last @max-[16.5rem]/bar:my-0 @max-[16.5rem]/bar:basis-full"
    >
      <ul ref={list} className="relative flex items-stretch gap-1">
        {PAGES.map((page) => (
          <li key={page} className="flex">
            <button
              ref={page === at ? current : undefined}
              type="button"
              aria-current={page === at ? "page" : undefined}
              className={tab()}
              onClick={() => go(page)}
            >
              {pageLabels[page]}
              {page === "settings" && <TabBadge mark={badge} />}
            </button>
          </li>
        ))}
        {line !== null && (
          <span
            data-slot="tab-underline"
            aria-hidden="true"
            style={{ left: line.left, width: line.width }}
            className="pointer-events-none absolute bottom-0 h-0.5 rounded-full bg-primary forced-colors:bg-[Highlight] forced-colors:forced-color-adjust-none"
          />
        )}
      </ul>
    </nav>
  );
}

/** A small mark on a tab's corner; it fades and grows in whenever the mark changes. */
export function TabBadge({ mark }: { mark: TabMark | null }) {
  if (mark === null) return null;
  return (
    <span
      key={mark}
      aria-hidden="true"
      data-tab-badge={mark}
      className="pointer-events-none absolute top-[0.21875rem] right-[0.21875rem] grid size-3.5 place-items-center animate-in duration-150 fade-in-0 zoom-in-0"
    >
      {mark === "needsYou" ? (
        <StateMark state="needsYou" className="size-[0.6875rem]" />
      ) : (
        <span data-slot="state-mark" data-state={mark} className="state-mark size-[0.6875rem] rounded-full bg-current" />
      )}
    </span>
  );
}
