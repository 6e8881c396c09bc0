import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from "react";

import { AddonChannelChips } from "./addon/AddonChannelChips";
import { AddonFolderList } from "./addon/AddonFolderList";
import { AskBeforeUpdatingSwitch } from "./addon/AskBeforeUpdatingSwitch";
import { ignoreDataFolderHint } from "./addon/texts";
import { AccountSettings } from "./auth/AccountSettings";
import { flavorLabel } from "./game/flavor";
import { WowFoldersPanel } from "./game/WowFoldersPanel";
import { focusSeen } from "./lib/focus";
import { documentTop, headerBottom, scrollTargetBelowHeader } from "./lib/scroll";
import { BuildFolderRows, SETTINGS_TEXTS, StartWithWindowsSwitch, useThisCopy } from "./settings";
import { AccountsPanel } from "./sync/AccountsPanel";
import { BackupsPanel } from "./sync/BackupsPanel";
import type { InstallsView } from "./sync/views";
import { WhatUploadsDisclosure } from "./sync/WhatUploadsDisclosure";
import { CREDITS, PANELS, pageLabels } from "./texts";
import { UPDATE_TEXTS, UpdateAutomaticallySwitch, UpdateNotice, updateBadgeShowing } from "./update";

export const SETTINGS_HEADING_ID = "settings-heading";
const UPDATE_ROW = "[data-update-row]";

export interface SettingsPageProps {
  /** Take the focus to the heading on arrival. */
  focusHeading: boolean;
  /** Arrive at the World of Warcraft panel: bring it into view and focus it. */
  atWow?: boolean;
  /** For an installs view, the installs whose yours question is still to be asked. */
  asksWhetherYours: (view: InstallsView) => ReadonlySet<string>;
  /** The player wants to be asked about this install. */
  onAsk: (installId: string) => void;
}

/** The scroll position that shows the element below the header, or 0 when it shows at the top. */
function placeBelowHeader(element: HTMLElement): number {
  const top = documentTop(element);
  return scrollTargetBelowHeader(top, top + element.offsetHeight, headerBottom(), window.innerHeight);
}

// The inputs after which the page no longer scrolls by itself.
const PLAYER_INPUTS = ["wheel", "keydown", "pointerdown", "touchstart"] as const;

/** A panel of the Settings page, labelled by its title; it takes the focus only when given a target. */
export function PanelSection({
  id,
  title,
  target,
  children,
}: {
  /** The title's id, which labels the panel. */
  id: string;
  title: string;
  target?: Ref<HTMLElement>;
  children?: ReactNode;
}) {
  return (
    <section
      ref={target}
      aria-labelledby={id}
      tabIndex={target === undefined ? undefined : -1}
      data-slot="panel-section"
      className="panel grid gap-4 p-5 outline-none focus-visible:focus-halo sm:p-6"
    >
      <h3 id={id} className="type-label">
        {title}
      </h3>
      {children}
    </section>
  );
}

/** The Settings page: seven panels in a fixed order, built afresh at each arrival. */
export function SettingsPage({ focusHeading, atWow = false, asksWhetherYours, onAsk }: SettingsPageProps) {
  // A change of the chosen folders builds the panels that read them anew.
  const [refresh, setRefresh] = useState(0);
  // Decided once, on arrival: an update asks for the player, who did not come for anything else.
  const [landsOnRow] = useState(() => !atWow && !focusHeading && updateBadgeShowing());
  const page = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const wowPanel = useRef<HTMLElement>(null);
  const latestAtWow = useRef(atWow);
  latestAtWow.current = atWow;
  const copy = useThisCopy();

  useLayoutEffect(() => {
    window.scrollTo({ top: 0, behavior: "instant" });
  }, []);

  useEffect(() => {
    if (atWow) focusSeen(wowPanel.current);
    else if (landsOnRow) focusSeen(document.querySelector<HTMLElement>(UPDATE_ROW));
    else if (focusHeading) heading.current?.focus({ preventScroll: true });
    // Only the arrival decides where the focus goes.
  }, []);

  // Keep the update row in view while the page grows around it, until the
  // player first scrolls, types, presses or touches.
  useEffect(() => {
    const section = page.current;
    if (!landsOnRow || section === null) return;
    const follow = () => {
      const row = document.querySelector<HTMLElement>(UPDATE_ROW);
      if (row === null) return;
      const target = placeBelowHeader(row);
      if (target !== window.scrollY) window.scrollTo({ top: target, behavior: "instant" });
    };
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    const stop = () => {
      observer?.disconnect();
      for (const input of PLAYER_INPUTS) window.removeEventListener(input, stop, true);
    };
    for (const input of PLAYER_INPUTS) window.addEventListener(input, stop, { capture: true, passive: true });
    follow();
    observer?.observe(section);
    return stop;
  }, [landsOnRow]);

  const wowDrawn = () => {
    const panel = wowPanel.current;
    if (!latestAtWow.current || panel === null || window.scrollY !== 0) return;
    const target = placeBelowHeader(panel);
    if (target !== 0) window.scrollTo({ top: target, behavior: "instant" });
  };

  return (
    <section ref={page} aria-labelledby={SETTINGS_HEADING_ID} data-slot="settings-page" className="grid gap-4">
      <h2 id={SETTINGS_HEADING_ID} ref={heading} tabIndex={-1} className="type-heading text-2xl outline-none">
        {pageLabels.settings}
      </h2>
      <PanelSection {...PANELS.account}>
        <AccountSettings />
      </PanelSection>
      <PanelSection {...PANELS.wow} target={atWow ? wowPanel : undefined}>
        <WowFoldersPanel onChanged={() => setRefresh((count) => count + 1)} onDrawn={wowDrawn} />
      </PanelSection>
      <PanelSection {...PANELS.addon}>
        <p className="text-sm text-muted-foreground">{ignoreDataFolderHint}</p>
        <AddonFolderList key={refresh} offersTakeOver gameName={flavorLabel} />
        <AddonChannelChips />
        <AskBeforeUpdatingSwitch />
      </PanelSection>
      <PanelSection {...PANELS.accounts}>
        <AccountsPanel key={refresh} asksWhetherYours={asksWhetherYours} onAsk={onAsk} />
        <WhatUploadsDisclosure />
      </PanelSection>
      <PanelSection {...PANELS.app}>
        {copy?.fromBuildFolder === true && (
          <BuildFolderRows labels={[SETTINGS_TEXTS.startWithWindows, UPDATE_TEXTS.updateAutomatically]} />
        )}
        {copy?.fromBuildFolder === false && (
          <>
            <StartWithWindowsSwitch />
            <UpdateAutomaticallySwitch />
          </>
        )}
        <UpdateNotice placement="settings" />
      </PanelSection>
      <PanelSection {...PANELS.backups}>
        <BackupsPanel />
      </PanelSection>
      <PanelSection {...PANELS.credits}>
        <p className="text-xs text-muted-foreground wrap-anywhere">{CREDITS}</p>
      </PanelSection>
    </section>
  );
}
