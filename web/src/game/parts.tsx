// Pieces the folder screens share: a group of folder rows under a heading, a
// ticked row, a button that stays focusable while it cannot act, and a line
// that speaks its message.

import type { ReactNode, Ref } from "react";

import { mergeClasses } from "../lib/classes";
import { Button, CardTitle, type ButtonProps } from "../ui";

export function FolderGroup({
  id,
  level,
  heading,
  needsYou = false,
  children,
}: {
  /** The heading's id, which also names the group. */
  id: string;
  /** The heading's level under the host's own headings. */
  level: 3 | 4;
  heading: ReactNode;
  needsYou?: boolean;
  children: ReactNode;
}) {
  const Heading = level === 3 ? "h3" : "h4";
  return (
    <div role="group" aria-labelledby={id} data-slot="folder-group" className="grid gap-1.5">
      <Heading id={id} className="min-w-0 px-1 text-xs font-semibold text-muted-foreground wrap-anywhere">
        {heading}
      </Heading>
      <ul
        data-needs-you={needsYou ? "" : undefined}
        className={mergeClasses("row-group grid gap-1 p-1", needsYou && "border-destructive")}
      >
        {children}
      </ul>
    </div>
  );
}

/** A folder with its checkbox: the title large, the detail small under it. */
export function ChoiceRow({
  title,
  detail,
  checked,
  onChange,
}: {
  title: ReactNode;
  detail: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <li>
      <label data-slot="choice-row" className="choice-row flex items-center gap-3 px-3 py-2">
        <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
        <CardTitle game={title} name={detail} />
      </label>
    </li>
  );
}

/**
 * A button that cannot act while `inactive` but keeps its place in the tab
 * order and the focus, so the player is not dropped to the page's start when
 * a press makes it wait; `busy` marks the one whose work is under way.
 */
export function ActionButton({
  inactive = false,
  busy = false,
  onClick,
  className,
  ...props
}: ButtonProps & { inactive?: boolean; busy?: boolean }) {
  return (
    <Button
      {...props}
      aria-disabled={inactive || undefined}
      aria-busy={busy || undefined}
      className={mergeClasses("aria-disabled:pointer-events-none aria-disabled:opacity-50", className)}
      onClick={inactive ? undefined : onClick}
    />
  );
}

/** The line where a screen says what happened; it keeps its height when empty. */
export function MessageLine({
  children,
  hidden = false,
  lineRef,
}: {
  children: ReactNode;
  /** Keeps the line's place but shows it to no one. */
  hidden?: boolean;
  lineRef?: Ref<HTMLParagraphElement>;
}) {
  return (
    <p
      ref={lineRef}
      role="status"
      data-slot="message-line"
      aria-hidden={hidden || undefined}
      className={mergeClasses("min-h-5 text-sm", hidden && "invisible")}
    >
      {children}
    </p>
  );
}
