import { Dialog } from "radix-ui";
import { useComposedRefs } from "radix-ui/internal";
import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type MouseEvent,
} from "react";

import { mergeClasses } from "../lib/classes";

const SheetOpen = createContext(false);
const TitleHeight = createContext<((height: number) => void) | null>(null);

// A bottom sheet over the page. It opens and closes only through `open`:
// without a change handler, Escape and presses outside leave it open. The
// root and the portal draw no element of their own; the overlay, the content,
// the scroller and the title carry the slots.
export function Sheet({ open = false, children, ...props }: ComponentProps<typeof Dialog.Root>) {
  return (
    <Dialog.Root open={open} {...props}>
      <SheetOpen.Provider value={open}>{children}</SheetOpen.Provider>
    </Dialog.Root>
  );
}

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";

export function SheetContent({
  className,
  children,
  onMouseDown,
  ref,
  ...props
}: ComponentProps<typeof Dialog.Content>) {
  const open = useContext(SheetOpen);
  const [titleHeight, setTitleHeight] = useState(0);
  const content = useRef<HTMLDivElement>(null);
  const refs = useComposedRefs(content, ref);

  // A press on an empty part of the sheet neither moves the focus nor starts
  // a text selection.
  const keepFocus = (event: MouseEvent) => {
    const target = event.target as Element;
    const focusable = target.closest?.(FOCUSABLE);
    if (!focusable || focusable === content.current) event.preventDefault();
  };

  return (
    <Dialog.Portal>
      <Dialog.Overlay
        data-slot="sheet-overlay"
        onMouseDown={keepFocus}
        className={mergeClasses(
          "fixed inset-0 z-50 bg-background/55 duration-100",
          "data-[state=open]:animate-in data-[state=open]:fade-in-0",
          "data-[state=closed]:animate-out data-[state=closed]:fade-out-0",
          // The toolkit gives the overlay an inline pointer-events rule.
          "data-[state=closed]:pointer-events-none!",
        )}
      />
      <Dialog.Content
        ref={refs}
        data-slot="sheet-content"
        aria-describedby={undefined}
        // Nothing inside can take the focus or a press while it sinks away.
        inert={!open}
        onMouseDown={(event) => {
          onMouseDown?.(event);
          keepFocus(event);
        }}
        className={mergeClasses(
          "fixed inset-x-0 bottom-0 z-50 mx-auto w-full max-w-2xl px-4 outline-none sm:px-6",
          "duration-200 ease-in-out",
          "data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:slide-in-from-bottom-[10%]",
          "data-[state=closed]:pointer-events-none data-[state=closed]:animate-out data-[state=closed]:fade-out-0",
          "data-[state=closed]:slide-out-to-bottom-[10%]",
        )}
        {...props}
      >
        <div className="panel gold-rule flex max-h-[calc(100vh-4.5rem)] flex-col rounded-b-none border-b-0 shadow-float before:z-20">
          <div
            data-slot="sheet-scroller"
            // The sticky title must not cover a control scrolled into view.
            style={{ scrollPaddingTop: `calc(${titleHeight}px + 0.5rem)` }}
            className={mergeClasses("min-h-0 flex-1 overflow-y-auto px-5 pb-5 sm:px-7 sm:pb-7", className)}
          >
            <TitleHeight.Provider value={setTitleHeight}>{children}</TitleHeight.Provider>
          </div>
        </div>
      </Dialog.Content>
    </Dialog.Portal>
  );
}

export function SheetTitle({ className, ref, ...props }: ComponentProps<typeof Dialog.Title>) {
  const report = useContext(TitleHeight);
  const own = useRef<HTMLHeadingElement>(null);
  const refs = useComposedRefs(own, ref);

  useLayoutEffect(() => {
    const title = own.current;
    if (!title || !report) return;
    report(title.offsetHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => report(title.offsetHeight));
    observer.observe(title);
    return () => observer.disconnect();
  }, [report]);

  return (
    <Dialog.Title
      data-slot="sheet-title"
      ref={refs}
      className={mergeClasses("sheet-title sticky top-0 z-10 bg-card pt-5 pb-1 sm:pt-7", className)}
      {...props}
    />
  );
}
