import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { addonFolder, FakeAddon } from "../../tests/addon/fixtures";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { flavorLabel } from "../game/flavor";
import { AddonStep } from "./AddonStep";
import { takeOverPressed } from "./takeOvers";
import type { AddonFolderView } from "./views";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
// Finishing waits for the next animation frame.
const frame = () => act(async () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));

const RETAIL = "C:\\WoW\\_retail_";
const CLASSIC = "C:\\WoW\\_classic_";
const notInstalled = (path: string) => addonFolder(path, { holder: { kind: "notInstalled" }, version: null });
const installed = { holder: { kind: "tessary" }, version: "1.4.0", notice: { kind: "installed", version: "1.4.0" } } as const;

let shell: FakeTransport;
let addon: FakeAddon;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  addon = new FakeAddon(shell);
});
afterEach(() => {
  cleanup();
  takeOverPressed.clear();
});

async function step(views: AddonFolderView[]) {
  addon.views = views;
  const onDone = vi.fn();
  const shown = render(<AddonStep onDone={onDone} whenGone={() => null} gameName={flavorLabel} />);
  await settle();
  return { onDone, ...shown };
}

const button = (name: string) => screen.getByRole("button", { name });

test("it focuses its heading and tells to keep the data folder out of other managers", async () => {
  await step([addonFolder(RETAIL)]);
  expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Tessary Keepmark" }));
  expect(screen.getByRole("region", { name: "Tessary Keepmark" }).textContent).toContain(
    "If you use CurseForge or WowUp, tell it to ignore the TessaryKeepmark_Data folder.",
  );
});

describe("with nothing to install or update", () => {
  test.each(["Next", "Skip"])("Next is the main button; %s finishes at once, once", async (name) => {
    const { onDone } = await step([addonFolder(RETAIL)]);
    expect(button("Next").getAttribute("data-variant")).toBe("default");
    fireEvent.click(button(name));
    fireEvent.click(button(name));
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

describe("while a folder installs", () => {
  test.each([
    ["it ends well: the step finishes", { busy: false, ...installed }, true],
    ["it fails: the busy mark goes, the step stays", { busy: false, notice: { kind: "installFailed" } }, false],
  ] as const)("Next waits, busy; %s", async (_, after, finishes) => {
    const { onDone } = await step([notInstalled(RETAIL), addonFolder(CLASSIC)]);
    expect(button("Next").getAttribute("data-variant")).toBe("outline");
    fireEvent.click(button("Install Tessary Keepmark"));
    await settle();
    fireEvent.click(button("Next"));
    expect(button("Next").getAttribute("aria-busy")).toBe("true");
    expect(button("Skip").getAttribute("aria-busy")).toBeNull();
    // Pressed again while waiting: ignored.
    fireEvent.click(button("Skip"));
    expect(onDone).not.toHaveBeenCalled();
    addon.change(RETAIL, after);
    await settle();
    await frame();
    expect(onDone).toHaveBeenCalledTimes(finishes ? 1 : 0);
    if (!finishes) expect(button("Next").getAttribute("aria-busy")).toBeNull();
  });

  test("a folder that turns busy while it waits is waited for too, and its failure keeps the step", async () => {
    const { onDone } = await step([notInstalled(RETAIL), notInstalled(CLASSIC)]);
    fireEvent.click(screen.getAllByRole("button", { name: "Install Tessary Keepmark" })[0]!);
    await settle();
    fireEvent.click(button("Skip"));
    addon.change(CLASSIC, { busy: true });
    await settle();
    addon.change(RETAIL, { busy: false, ...installed });
    await settle();
    expect(button("Skip").getAttribute("aria-busy")).toBe("true");
    addon.change(CLASSIC, { busy: false, notice: { kind: "checksumFailed" } });
    await settle();
    await frame();
    expect(onDone).not.toHaveBeenCalled();
    expect(button("Skip").getAttribute("aria-busy")).toBeNull();
  });

  test("a step gone before its frame does not finish", async () => {
    const { onDone, unmount } = await step([notInstalled(RETAIL)]);
    fireEvent.click(button("Install Tessary Keepmark"));
    await settle();
    fireEvent.click(button("Next"));
    addon.change(RETAIL, { busy: false, ...installed });
    await settle();
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(onDone).not.toHaveBeenCalled();
  });
});
