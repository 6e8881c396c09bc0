import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { mergeClasses } from "../lib/classes";
import { Button, Row, type HeldValue } from "../ui";
import { AddonActionButton, type AddonButtonSize } from "./AddonActionButton";
import { addonMark, addonRowModel, type AddonRowModel } from "./rules";
import { takeOverPressed } from "./takeOvers";
import { ACTION_LABELS, ADDON_TEXTS } from "./texts";
import { installAddon, keepTool, type AddonCommand, type AddonFolderView } from "./views";

export interface AddonRowProps {
  folder: AddonFolderView;
  offersTakeOver: boolean;
  /** The folder's button is the one the player is led to. */
  gold?: boolean;
  /** The install and update buttons take the main size. */
  main?: boolean;
  /** The row keeps the room of its action line once it has had one. */
  keepsLine: boolean;
  /** A gone folder's row offers to choose where it is now. */
  choosesGone?: boolean;
  id?: string;
  as?: "li" | "div";
  /** Runs a command for the folder. */
  onAct: (command: AddonCommand) => void;
  children?: ReactNode;
}

type ReservedAction = { action: "install" | "update" | "takeOver"; size: AddonButtonSize };

/** What a row hands from one rendering to the next. */
interface RowMemory {
  room: string | null;
  stood: string | null;
  pressed: boolean;
  letGo: boolean;
  reservedAction: ReservedAction | null;
  reservedKeep: string | null;
  /** The line last shown beside the buttons. */
  lastLine: string | null;
}

const FRESH: RowMemory = {
  room: null,
  stood: null,
  pressed: false,
  letGo: false,
  reservedAction: null,
  reservedKeep: null,
  lastLine: null,
};

const keepLabel = (folder: AddonFolderView) =>
  ADDON_TEXTS.keep(folder.holder.kind === "otherTool" ? folder.holder.tool : null);

function lineHeightOf(element: Element): number {
  const style = getComputedStyle(element);
  const height = parseFloat(style.lineHeight);
  return Number.isFinite(height) && height > 0 ? height : parseFloat(style.fontSize) * 1.2;
}

/** The row and what it hands to the next rendering, from the last one's memory. */
function rowState(
  props: AddonRowProps,
  before: RowMemory,
  lettingGo: boolean,
): { model: AddonRowModel; after: RowMemory } {
  const { folder, offersTakeOver, main = false, keepsLine, choosesGone = true } = props;
  let pressed = before.pressed || folder.busy;
  const model = addonRowModel({
    view: folder,
    offersTakeOver,
    keepsLine: keepsLine && !before.letGo,
    room: before.room,
    tookOver: takeOverPressed.has(folder.path),
    stood: before.stood,
    choosesGone,
    lettingGo,
    pressed,
  });
  const noAction = model.first === "none";
  let { letGo, reservedAction, reservedKeep } = before;
  if (model.letsGo && noAction) {
    letGo = true;
    pressed = false;
  }
  if (!noAction) letGo = false;
  if (model.letsGo) {
    reservedKeep = null;
    if (noAction) reservedAction = null;
  }
  if (model.first !== "none") {
    reservedAction = { action: model.first, size: main && model.first !== "takeOver" ? "main" : "default" };
  }
  if (model.keep !== "none") reservedKeep = keepLabel(folder);
  const lastLine = letGo ? null : (model.line ?? before.lastLine);
  return {
    model,
    after: { room: model.room, stood: model.stood, pressed, letGo, reservedAction, reservedKeep, lastLine },
  };
}

/**
 * One folder's addon row: its mark, what the addon is there or what last
 * happened to it, and the action offered. While the row keeps its line, the
 * labels its buttons have had and the values it has shown keep their room,
 * so the row does not change height as its folder installs, fails or is
 * taken over.
 */
export function AddonRow(props: AddonRowProps) {
  const { folder, gold = false, id, as, onAct, children } = props;
  const memory = useRef<RowMemory>(FRESH);
  const [lettingGo, setLettingGo] = useState(false);
  const shown = useRef<HTMLElement>(null);

  const { model, after } = rowState(props, memory.current, lettingGo);
  // A row that lets go at this rendering already draws without the kept line.
  const keeps = props.keepsLine && !after.letGo;
  useLayoutEffect(() => {
    memory.current = after;
  });

  // A value below the label beside a keep or spent button lets the line go
  // once it needs two lines or more: the row then takes its own height.
  const watched = model.endBelow && (model.keep !== "none" || model.spent);
  const resets = model.first === "install" || model.first === "update";
  useLayoutEffect(() => {
    if (resets) {
      setLettingGo(false);
      return;
    }
    const element = shown.current;
    if (!watched || element === null || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const lines = Math.max(1, Math.round(element.getBoundingClientRect().height / lineHeightOf(element)));
      setLettingGo(lines >= 2);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [watched, resets, model.end]);

  const press = (command: AddonCommand, takeOver: boolean) => {
    memory.current = { ...memory.current, pressed: true };
    if (takeOver) takeOverPressed.add(folder.path);
    else takeOverPressed.remove(folder.path);
    onAct(command);
  };
  const pressKeep = () => {
    memory.current = { ...memory.current, pressed: true };
    onAct(keepTool);
  };

  let buttons: ReactNode = null;
  if (model.first === "install" || model.first === "update") {
    const action = model.first;
    buttons = (
      <AddonActionButton
        variant={gold ? "default" : "secondary"}
        size={after.reservedAction?.size ?? "default"}
        offered={ACTION_LABELS[action]}
        words={model.words}
        busy={model.busy}
        onClick={() => press(installAddon, false)}
      />
    );
  } else if (model.first === "takeOver") {
    buttons = (
      <>
        <AddonActionButton
          key={model.spent ? "spent" : "live"}
          variant="secondary"
          size="default"
          offered={ACTION_LABELS.takeOver}
          words={model.words}
          busy={model.busy}
          spent={model.spent}
          onClick={() => press(installAddon, true)}
        />
        {model.keep !== "none" ? (
          <Button variant="outline" disabled={model.keep === "disabled"} onClick={pressKeep}>
            {keepLabel(folder)}
          </Button>
        ) : (
          after.reservedKeep !== null && <Placeholder label={after.reservedKeep} />
        )}
      </>
    );
  }

  const held: HeldValue[] = [];
  if (keeps && model.held !== null) held.push({ value: model.held, valueBelow: model.endBelow });
  if (keeps && model.heldBelow !== null) held.push({ value: model.heldBelow, valueBelow: true });

  let area: ReactNode = null;
  if (keeps) {
    const line = model.line ?? (model.busy ? after.lastLine : null);
    area = (
      <div data-slot="addon-actions" className="grid *:col-start-1 *:row-start-1">
        <div inert aria-hidden="true" className="invisible flex flex-wrap items-center gap-2">
          {after.reservedAction !== null && (
            <AddonActionButton
              variant="secondary"
              size={after.reservedAction.size}
              offered={ACTION_LABELS[after.reservedAction.action]}
              words={ACTION_LABELS[after.reservedAction.action]}
              busy={false}
            />
          )}
          {after.reservedKeep !== null && <Button variant="outline">{after.reservedKeep}</Button>}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          {buttons}
          {line !== null && (
            <p
              aria-hidden={model.line === null || undefined}
              className={mergeClasses("text-sm font-semibold text-muted-foreground", model.line === null && "invisible")}
            >
              {line}
            </p>
          )}
        </div>
      </div>
    );
  } else if (buttons !== null) {
    area = (
      <div data-slot="addon-actions" className="flex flex-wrap items-center gap-2">
        {buttons}
      </div>
    );
  }

  return (
    <Row
      id={id}
      as={as}
      state={addonMark(folder)}
      label={ADDON_TEXTS.heading}
      value={model.end}
      valueHidden={model.endHidden}
      valueBelow={model.endBelow}
      under={model.under ?? undefined}
      held={held}
      shownRef={shown}
    >
      {area}
      {children}
    </Row>
  );
}

/** Keeps a button's room where the button has gone; nobody can see, reach or press it. */
function Placeholder({ label }: { label: string }) {
  return (
    <Button variant="outline" inert aria-hidden="true" tabIndex={-1} className="invisible">
      {label}
    </Button>
  );
}
