// The addon screens over the fake native side, for the browser tests only;
// it is not part of the program's build. "?screen=" picks the folder list of
// the Settings page ("list") or first-run step 3 ("step"), "?case=" the
// folders, "?width=" the width of the column they stand in; the tests reach
// the fake as window.fakeAddon.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { AddonChannelChips, AddonFolderList, AddonStep, AskBeforeUpdatingSwitch, ignoreDataFolderHint } from "../../src/addon";
import type { AddonFolderView } from "../../src/addon/views";
import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { flavorLabel } from "../../src/game/flavor";
import { addonFolder, FakeAddon } from "./fixtures";

declare global {
  interface Window {
    fakeAddon: FakeAddon;
    /** How often the step said it was done. */
    stepDone: number;
  }
}

const GAMES = "C:\\Program Files (x86)\\World of Warcraft";
const RETAIL = `${GAMES}\\_retail_`;
const CLASSIC = `${GAMES}\\_classic_`;
const ERA = "/home/ada/Games/battlenet/drive_c/Program Files (x86)/World of Warcraft/_classic_era_";

const cases: Record<string, AddonFolderView[]> = {
  mixed: [
    addonFolder(RETAIL, { holder: { kind: "notInstalled" }, version: null }),
    addonFolder(CLASSIC, { holder: { kind: "otherTool", tool: "WowUp", kept: false } }),
    addonFolder(ERA, { notice: { kind: "offered", version: "1.5.0" } }),
  ],
  kept: [addonFolder(RETAIL, { holder: { kind: "otherTool", tool: null, kept: true } })],
  gone: [addonFolder(RETAIL, { gone: true }), addonFolder(CLASSIC)],
};

const params = new URLSearchParams(location.search);
const shell = new FakeTransport();
window.fakeAddon = new FakeAddon(shell, structuredClone(cases[params.get("case") ?? "mixed"]!));
window.stepDone = 0;
setTransport(shell);

const width = params.get("width");
const chooser = (folder: string) => (
  <button type="button" className="text-sm underline">
    Choose for {folder}
  </button>
);

createRoot(document.getElementById("root")!).render(
  <main className="p-6" style={{ width: width === null ? undefined : `${width}px` }}>
    {params.get("screen") === "step" ? (
      <AddonStep onDone={() => window.stepDone++} whenGone={chooser} gameName={flavorLabel} />
    ) : (
      <section className="grid gap-4">
        <h2 tabIndex={-1} className="type-heading text-xl">
          Tessary Keepmark
        </h2>
        <p className="text-sm text-muted-foreground">{ignoreDataFolderHint}</p>
        <AddonFolderList offersTakeOver gameName={flavorLabel} />
        <AddonChannelChips />
        <AskBeforeUpdatingSwitch />
      </section>
    )}
  </main>,
);
