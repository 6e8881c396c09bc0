import type { ReactNode, Ref } from "react";

import { mergeClasses } from "../lib/classes";
import { Chevron } from "./Chevron";
import { StateMark, type MarkState } from "./StateMark";

export type HeldValue = { value: string; valueBelow?: boolean };

export type RowTextProps = {
  label: ReactNode;
  detail?: ReactNode;
  value: string;
  valueHidden?: boolean;
  valueBelow?: boolean;
  under?: ReactNode;
  slotRef?: Ref<HTMLElement>;
  // Receives the element of the value shown now, without the held values.
  shownRef?: Ref<HTMLElement>;
  held?: ReadonlyArray<HeldValue>;
  // The row is one button: a chevron follows the value.
  action?: boolean;
};

export type RowProps = Omit<RowTextProps, "action"> & {
  id?: string;
  state: MarkState;
  onPress?: () => void;
  children?: ReactNode;
  as?: "li" | "div";
  className?: string;
};

// The text with the chevron glued to its last word, so that the chevron
// never starts a line by itself.
export function withChevron(value: string): ReactNode {
  const cut = value.lastIndexOf(" ") + 1;
  return (
    <>
      {value.slice(0, cut)}
      <span className="whitespace-nowrap">
        {value.slice(cut)}
        <Chevron className="ml-1 inline-block align-[-0.2em]" />
      </span>
    </>
  );
}

// One element reference handed to several owners.
function mergeRefs<T>(...refs: ReadonlyArray<Ref<T> | undefined>): Ref<T> | undefined {
  const given = refs.filter((ref) => ref !== undefined && ref !== null);
  if (given.length <= 1) return given[0];
  return (element: T | null) => {
    for (const ref of given) {
      if (typeof ref === "function") ref(element);
      else if (ref) (ref as { current: T | null }).current = element;
    }
  };
}

function valueText(value: string, action: boolean): ReactNode {
  return action ? withChevron(value) : value;
}

const VALUE_LOOK = "text-sm font-semibold text-muted-foreground text-balance wrap-anywhere";

export function RowText({
  label,
  detail,
  value,
  valueHidden,
  valueBelow,
  under,
  slotRef,
  shownRef,
  held,
  action = false,
}: RowTextProps) {
  const stacked = held !== undefined && held.length > 0;
  const wide = valueBelow || (stacked && held.some((entry) => entry.valueBelow));

  // Held values keep their room even while no value shows.
  let cell: ReactNode = null;
  if (value !== "" || stacked) {
    const shown =
      under === undefined ? (
        valueText(value, action)
      ) : (
        <span className="grid">
          <span>{valueText(value, action)}</span>
          <span>{under}</span>
        </span>
      );
    cell = stacked ? (
      // Every held value sits invisibly in the same cell, so the cell keeps
      // the room of the largest while the action's words change.
      <span
        ref={slotRef}
        data-slot="row-value"
        className={mergeClasses("grid items-start *:col-start-1 *:row-start-1", VALUE_LOOK, wide && "basis-full")}
      >
        {held.map((entry, i) => (
          <span key={i} aria-hidden="true" className="invisible">
            {valueText(entry.value, action)}
          </span>
        ))}
        <span ref={shownRef} className={mergeClasses(valueHidden && "invisible")}>
          {shown}
        </span>
      </span>
    ) : (
      <span
        ref={mergeRefs(slotRef, shownRef)}
        data-slot="row-value"
        className={mergeClasses(VALUE_LOOK, valueHidden && "invisible", wide && "basis-full")}
      >
        {shown}
      </span>
    );
  }

  return (
    <div
      data-slot="row-text"
      className="flex flex-wrap items-baseline justify-between gap-x-6 gap-y-0.5 text-sm"
    >
      <span className="min-w-0 shrink font-bold wrap-anywhere">
        {label}
        {detail !== undefined && (
          <span className="block text-xs font-semibold text-muted-foreground">{detail}</span>
        )}
      </span>
      {cell}
    </div>
  );
}

export function Row({ id, state, onPress, children, as: Outer = "li", className, ...text }: RowProps) {
  const body = (
    <>
      <StateMark state={state} className="mt-0.5" />
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <RowText {...text} action={onPress !== undefined} />
        {children}
      </div>
    </>
  );
  const focusable = id === undefined ? {} : { id, tabIndex: -1 };
  const halo = "outline-none focus-visible:focus-halo";

  if (onPress === undefined) {
    return (
      <Outer
        data-slot="row"
        {...focusable}
        className={mergeClasses("flex items-start gap-3 px-4 py-2.5", halo, className)}
      >
        {body}
      </Outer>
    );
  }
  return (
    <Outer data-slot="row" {...focusable} className={mergeClasses(halo, className)}>
      <button
        type="button"
        data-slot="row-button"
        data-row-press=""
        onClick={onPress}
        className={mergeClasses(
          "flex w-full items-start gap-3 px-4 py-2.5 text-left",
          halo,
          "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-solid",
          "forced-colors:focus-visible:outline-[Highlight] forced-colors:focus-visible:shadow-none",
        )}
      >
        {body}
      </button>
    </Outer>
  );
}
