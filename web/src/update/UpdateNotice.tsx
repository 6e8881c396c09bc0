import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

import { mergeClasses } from "../lib/classes";
import { Button, Row, Spinner, StateMark } from "../ui";
import { restartUpdate, useUpdateView } from "./memory";
import { ROW_MARKS, updateNotice, type UpdateNoticeModel } from "./model";
import { focusedByPointer, trackPointerFocus } from "./pointerFocus";
import { ROW_BUTTON_LABELS, UPDATE_TEXTS } from "./texts";
import { downloadUpdate } from "./views";

export type NoticePlacement = "bar" | "window" | "settings";

/**
 * The page's main heading: the first heading of the top three levels in the
 * main region that script can focus. The start screen has no main region;
 * there the page's first such heading counts.
 */
function mainHeading(): HTMLElement | null {
  const region = document.querySelector("main") ?? document.body;
  return region.querySelector<HTMLElement>(":is(h1, h2, h3)[tabindex]");
}

const plainTab = (event: KeyboardEvent) =>
  event.key === "Tab" && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;

/**
 * The application-update notice: in the header's slot ("bar"), at the top
 * right of the start screen ("window") or as the Settings page's update row
 * ("settings"). It draws nothing without an update to show, or when it does
 * not fit. Keyboard and screen-reader users keep their place when it changes
 * in their hands.
 */
export function UpdateNotice({ placement, fits = true }: { placement: NoticePlacement; fits?: boolean }) {
  const { view, failedRestart } = useUpdateView();
  const notice = fits ? updateNotice(view, failedRestart) : null;
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  // After the player's "Update", the focus follows the notice to its next button.
  const following = useRef(false);

  // Whether the focus was inside is taken while the page still shows the
  // notice as it was, before the change reaches it.
  const identity = notice === null ? null : [notice.state, notice.line, notice.label].join("\n");
  const shownIdentity = useRef<string | null>(null);
  const wasInside =
    identity !== shownIdentity.current && root.current !== null && root.current.contains(document.activeElement);

  useEffect(() => trackPointerFocus(), []);

  useLayoutEffect(() => {
    if (identity === shownIdentity.current) return;
    shownIdentity.current = identity;
    if (notice === null) {
      following.current = false;
      if (wasInside) mainHeading()?.focus({ preventScroll: true });
      return;
    }
    if (!following.current) return;
    if (!wasInside) {
      following.current = false;
    } else if (notice.button === "none") {
      (placement === "settings" ? button.current : root.current)?.focus({ preventScroll: true });
    } else if (notice.state !== "offered") {
      button.current?.focus({ preventScroll: true });
      following.current = false;
    }
    // The identity stands for everything the focus care looks at.
  }, [identity]);

  // Tab from the main heading goes to the update button, which stands
  // before the page's content in the header or the start screen.
  const leadsFromHeading = notice?.button === "update" && placement !== "settings";
  useEffect(() => {
    if (!leadsFromHeading) return;
    const onKey = (event: KeyboardEvent) => {
      if (!plainTab(event)) return;
      const heading = mainHeading();
      if (heading === null || document.activeElement !== heading || focusedByPointer(heading)) return;
      if (button.current === null) return;
      event.preventDefault();
      button.current.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [leadsFromHeading]);

  if (notice === null) return null;

  const press = () => {
    if (notice.button === "update") {
      following.current = true;
      downloadUpdate().catch(() => {});
    } else if (notice.button === "restart") {
      restartUpdate(notice.version);
    }
  };

  if (placement === "settings") return <SettingsRow notice={notice} root={root} button={button} onPress={press} />;
  return <Banner notice={notice} placement={placement} root={root} button={button} onPress={press} />;
}

type Parts = {
  notice: UpdateNoticeModel;
  root: RefObject<HTMLDivElement | null>;
  button: RefObject<HTMLButtonElement | null>;
  onPress: () => void;
};

/** The Settings page's update row; its button keeps one width whatever it says. */
function SettingsRow({ notice, root, button, onPress }: Parts) {
  const downloading = notice.button === "none";
  const current = downloading ? UPDATE_TEXTS.downloadingShort : notice.label;
  return (
    <div
      ref={root}
      data-update-row=""
      data-state={notice.state}
      tabIndex={-1}
      className={mergeClasses("card outline-none focus-visible:focus-halo", downloading && "border-gold-dim")}
    >
      <Row as="div" state={ROW_MARKS[notice.state]} label={notice.row} value="">
        <div>
          <Button
            ref={button}
            variant="secondary"
            aria-busy={downloading || undefined}
            aria-disabled={downloading || undefined}
            className="aria-disabled:opacity-50"
            onClick={downloading ? undefined : onPress}
          >
            <span className="grid *:col-start-1 *:row-start-1">
              {ROW_BUTTON_LABELS.map((label) => (
                <span
                  key={label}
                  aria-hidden={label === current ? undefined : true}
                  className={label === current ? undefined : "invisible"}
                >
                  {label}
                </span>
              ))}
            </span>
          </Button>
        </div>
      </Row>
    </div>
  );
}

/**
 * The notice in the header or on the start screen: its line and button, or
 * a pill while downloading. On the start screen it measures the container it
 * stands in, and below 21.75rem shows only the short form.
 */
function Banner({ notice, placement, root, button, onPress }: Parts & { placement: "bar" | "window" }) {
  const onStart = placement === "window";
  // In the header the notice has its full form always; on the start screen only where it fits.
  const full = onStart ? "hidden @min-[21.75rem]:inline" : undefined;
  return (
    <div
      ref={root}
      tabIndex={-1}
      data-update-notice={placement}
      data-state={notice.state}
      className={mergeClasses(
        "flex shrink-0 items-center justify-end gap-3 rounded-control text-sm outline-none focus-visible:focus-halo",
        onStart ? "@min-[21.75rem]:w-[19.75rem]" : "mr-3 w-[19.75rem]",
      )}
    >
      {notice.button === "none" ? (
        <span
          data-slot="update-pill"
          className="inline-flex min-w-0 items-center gap-2 rounded-full border border-gold-dim bg-card px-3 py-1.5 font-semibold"
        >
          <Spinner className="text-primary forced-colors:text-[Highlight]" />
          <span className={full}>{notice.line}</span>
          {onStart && <span className="@min-[21.75rem]:hidden">{UPDATE_TEXTS.downloadingShort}</span>}
        </span>
      ) : (
        <>
          <span
            className={mergeClasses(
              "min-w-0 text-right",
              notice.failed ? "font-bold text-destructive" : "font-semibold",
              full,
            )}
          >
            {notice.line}
          </span>
          <Button ref={button} variant="secondary" className="border-gold-dim" onClick={onPress}>
            <span className={full}>{notice.label}</span>
            {onStart && (
              <span className="inline-flex items-center gap-1.5 @min-[21.75rem]:hidden">
                {notice.failed && <StateMark state="needsYou" />}
                {notice.alone}
              </span>
            )}
          </Button>
        </>
      )}
    </div>
  );
}
