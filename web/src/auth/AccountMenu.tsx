import { useEffect, useRef, useState } from "react";

import { mergeClasses } from "../lib/classes";
import { currentModality, trackModality } from "../lib/focus";
import { useNativeState } from "../bridge";
import { dismissOnMouseDown, pressOnMouseDown } from "../lib/press";
import { quitTessary, readTrayHostRuns, TRAY_HOST_CHANGED } from "../settings";
import { Button, Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from "../ui";
import { FAILED, QUIT, SIGN_OUT, SIGNED_IN } from "./texts";
import { useSignOut } from "./useSignOut";

// The engine's own rule would show a ring here when the focus was last moved
// by script; the option says not to.
const QUIET_FOCUS: FocusOptions & { focusVisible: boolean } = { preventScroll: true, focusVisible: false };

/**
 * The header's account button and its menu with "Sign out". A name too long
 * for the button shows whole at the menu's top. While the native side says
 * no tray host runs, the tray's Quit is out of reach, so the menu holds
 * "Quit Tessary" too.
 */
export function AccountMenu({ displayName }: { displayName: string | null }) {
  const label = displayName === null || displayName === "" ? SIGNED_IN : displayName;
  const [open, setOpen] = useState(false);
  const [nameCut, setNameCut] = useState(false);
  const { failed, leave, clear } = useSignOut();
  const trayHost = useNativeState(TRAY_HOST_CHANGED, readTrayHostRuns);
  const [quitFailed, setQuitFailed] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const shownLabel = useRef<HTMLSpanElement>(null);

  // Whether the last input was a pointer or a key decides how the focus
  // comes back on closing.
  useEffect(() => trackModality(), []);

  const changeOpen = (next: boolean) => {
    if (next) {
      const shown = shownLabel.current;
      setNameCut(shown !== null && shown.scrollWidth > shown.clientWidth);
    } else {
      clear();
      setQuitFailed(false);
    }
    setOpen(next);
  };

  return (
    <Menu open={open} onOpenChange={changeOpen}>
      <MenuTrigger asChild>
        <Button
          ref={trigger}
          variant="ghost"
          size="lg"
          className="max-w-full min-w-0"
          onPointerDownCapture={(event) => pressOnMouseDown(event, () => changeOpen(true))}
        >
          <span ref={shownLabel} data-slot="account-name" className="min-w-0 truncate">
            {label}
          </span>
          <svg
            data-slot="account-chevron"
            aria-hidden="true"
            viewBox="0 0 16 16"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            className={mergeClasses("size-4 transition-transform duration-150", open && "rotate-180")}
          >
            <path d="M4 6l4 4 4-4" />
          </svg>
        </Button>
      </MenuTrigger>
      <MenuContent
        align="end"
        className="max-w-[min(20rem,calc(100vw-2rem))]"
        onPointerDownOutside={(event) => dismissOnMouseDown(event, () => changeOpen(false))}
        onCloseAutoFocus={(event) => {
          // After a pointer the trigger takes the focus back without a ring;
          // after keys the menu's own return shows it.
          if (currentModality() !== "pointer") return;
          event.preventDefault();
          trigger.current?.focus(QUIET_FOCUS);
        }}
      >
        {nameCut && (
          <>
            <MenuLabel className="wrap-anywhere">{label}</MenuLabel>
            <MenuSeparator />
          </>
        )}
        <MenuItem
          onSelect={(event) => {
            event.preventDefault();
            leave();
          }}
        >
          {SIGN_OUT}
        </MenuItem>
        {trayHost.value === false && (
          <MenuItem
            onSelect={(event) => {
              event.preventDefault();
              setQuitFailed(false);
              quitTessary().catch(() => setQuitFailed(true));
            }}
          >
            {QUIT}
          </MenuItem>
        )}
        {(failed || quitFailed) && (
          <p role="alert" className="px-2.5 py-1.5 text-sm">
            {FAILED}
          </p>
        )}
      </MenuContent>
    </Menu>
  );
}
