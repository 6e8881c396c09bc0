import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { addonFolder, FakeAddon } from "../../tests/addon/fixtures";
import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { flavorLabel } from "../game/flavor";
import { AddonFolderList } from "./AddonFolderList";
import { takeOverPressed } from "./takeOvers";
import type { AddonFolderView } from "./views";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const RETAIL = "C:\\WoW\\_retail_";
const CLASSIC = "C:\\WoW\\_classic_";
const FAILED = "Something went wrong.";
const notInstalled = (path: string, fields: Partial<AddonFolderView> = {}) =>
  addonFolder(path, { holder: { kind: "notInstalled" }, version: null, ...fields });
const wowUp = (path: string, kept: boolean) => addonFolder(path, { holder: { kind: "otherTool", tool: "WowUp", kept } });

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

async function list(views: AddonFolderView[], props: Partial<Parameters<typeof AddonFolderList>[0]> = {}) {
  addon.views = views;
  const shown = render(<AddonFolderList offersTakeOver gameName={flavorLabel} {...props} />);
  await settle();
  return shown;
}

const card = (path: string) => screen.getByRole("listitem", { name: path });
const inCard = (path: string) => within(card(path));
const value = (path: string) =>
  card(path).querySelector<HTMLElement>('[data-slot="row-value"]')?.textContent ?? "";

describe("the flows", () => {
  test("install: the button turns busy at the same place, the card gold, then the row tells what was installed", async () => {
    await list([notInstalled(RETAIL), addonFolder(CLASSIC)], { installIsPrimary: true });
    const install = inCard(RETAIL).getByRole("button", { name: "Install Tessary Keepmark" });
    expect(install.getAttribute("data-variant")).toBe("default");
    fireEvent.click(install);
    await settle();
    expect(shell.argsOf("addon_install")).toEqual([{ folder: RETAIL }]);
    const busy = inCard(RETAIL).getByRole("button", { name: /Installing…/ });
    expect(busy.getAttribute("aria-busy")).toBe("true");
    expect(card(RETAIL).getAttribute("data-busy")).toBe("true");
    // The earlier value keeps its room, out of sight.
    expect(value(RETAIL)).toContain("Not installed");
    fireEvent.click(busy);
    await settle();
    expect(shell.argsOf("addon_install")).toHaveLength(1);
    addon.change(RETAIL, { busy: false, holder: { kind: "tessary" }, version: "1.4.0", notice: { kind: "installed", version: "1.4.0" } });
    await settle();
    expect(card(RETAIL).getAttribute("data-busy")).toBeNull();
    expect(inCard(RETAIL).queryByRole("button")).toBeNull();
    expect(card(RETAIL).textContent).toContain("Installed 1.4.0. It loads at your next /reload or login.");
  });

  test("update now: the update runs through the install command, the offered version stays in sight", async () => {
    await list([addonFolder(RETAIL, { notice: { kind: "offered", version: "1.5.0" } })]);
    fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Update now" }));
    await settle();
    expect(shell.argsOf("addon_install")).toEqual([{ folder: RETAIL }]);
    expect(inCard(RETAIL).getByRole("button", { name: /Updating…/ })).toBeTruthy();
    const offered = within(card(RETAIL)).getByText("1.5.0 available");
    expect(offered.closest(".invisible")).toBeNull();
  });

  test("take-over: busy with the keep button in place and disabled, then managed by Tessary", async () => {
    await list([wowUp(RETAIL, false)]);
    expect(card(RETAIL).textContent).toContain("Managed by WowUp. Let Tessary keep it up to date instead?");
    fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Let Tessary manage it" }));
    await settle();
    expect(inCard(RETAIL).getByRole("button", { name: /Installing…/ }).getAttribute("aria-busy")).toBe("true");
    expect((inCard(RETAIL).getByRole("button", { name: "Keep WowUp" }) as HTMLButtonElement).disabled).toBe(true);
    addon.change(RETAIL, { busy: false, holder: { kind: "tessary" }, notice: { kind: "installed", version: "1.4.0" } });
    await settle();
    expect(inCard(RETAIL).queryByRole("button")).toBeNull();
    expect(card(RETAIL).textContent).toContain("Managed by Tessary");
    expect(card(RETAIL).textContent).toContain("Installed 1.4.0.");
  });

  test("a failed take-over retries by itself: the take-over spent, the keep button live", async () => {
    await list([wowUp(RETAIL, false)]);
    fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Let Tessary manage it" }));
    await settle();
    addon.change(RETAIL, { busy: false, notice: { kind: "takeOverFailed", version: "1.2.0" } });
    await settle();
    const spent = inCard(RETAIL).getByRole("button", { name: "Let Tessary manage it" }) as HTMLButtonElement;
    expect(spent.disabled).toBe(true);
    expect(card(RETAIL).textContent).toContain("Couldn't switch to Tessary yet. Trying again later.");
    fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Keep WowUp" }));
    await settle();
    expect(shell.argsOf("addon_keep_tool")).toEqual([{ folder: RETAIL }]);
    expect(card(RETAIL).textContent).toContain("Managed by WowUp");
  });

  test("keep: the folder is left to its tool and stays offered as a take-over", async () => {
    await list([wowUp(RETAIL, false)]);
    fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Keep WowUp" }));
    await settle();
    expect(shell.argsOf("addon_keep_tool")).toEqual([{ folder: RETAIL }]);
    expect(inCard(RETAIL).queryByRole("button", { name: "Keep WowUp" })).toBeNull();
    expect(inCard(RETAIL).getByRole("button", { name: "Let Tessary manage it" })).toBeTruthy();
    expect(value(RETAIL)).toContain("Managed by WowUp");
  });
});

describe("reading", () => {
  test("subscribes before its first read; a change during that read is not lost", async () => {
    const reads = holdCalls(shell, "addon_folders");
    render(<AddonFolderList offersTakeOver gameName={flavorLabel} />);
    await settle();
    const listen = shell.calls.findIndex((call) => call.args.event === "addon-changed");
    expect(listen).toBeGreaterThanOrEqual(0);
    expect(listen).toBeLessThan(shell.calls.findIndex((call) => call.cmd === "addon_folders"));
    act(() => shell.emit("addon-changed"));
    await settle();
    expect(reads).toHaveLength(2);
    await act(async () => reads[1]!.answer([addonFolder(RETAIL, { version: "1.5.0" })]));
    expect(value(RETAIL)).toBe("1.5.0");
    // The first read's answer is older than the one shown: dropped.
    await act(async () => reads[0]!.answer([addonFolder(RETAIL, { version: "1.4.0" })]));
    expect(value(RETAIL)).toBe("1.5.0");
  });

  test("an empty list shows only the empty element", async () => {
    await list([], { empty: <p>No folders yet</p> });
    expect(screen.getByText("No folders yet")).toBeTruthy();
    expect(screen.queryByText(FAILED)).toBeNull();
    expect(screen.queryByRole("list")).toBeNull();
  });

  test.each([
    ["a failed reading", "addon_folders"],
    ["a failed action", "addon_install"],
  ])("%s says so under the cards, which keep their views, until the next reading", async (_, failing) => {
    await list([notInstalled(RETAIL)]);
    shell.fail(failing, "the addon's state");
    if (failing === "addon_folders") act(() => shell.emit("addon-changed"));
    else fireEvent.click(inCard(RETAIL).getByRole("button", { name: "Install Tessary Keepmark" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(FAILED);
    expect(screen.queryByText("the addon's state")).toBeNull();
    expect(value(RETAIL)).toBe("Not installed");
    addon = new FakeAddon(shell, [notInstalled(RETAIL)]);
    act(() => shell.emit("addon-changed"));
    await settle();
    expect(screen.queryByText(FAILED)).toBeNull();
  });

  test("unsubscribes when it goes", async () => {
    const { unmount } = await list([addonFolder(RETAIL)]);
    expect(shell.listening("addon-changed")).toBe(1);
    unmount();
    await settle();
    expect(shell.listening("addon-changed")).toBe(0);
  });
});

describe("gone folders", () => {
  test("without a chooser the row sends the player to the game folders", async () => {
    await list([addonFolder(RETAIL, { gone: true })]);
    expect(value(RETAIL)).toBe("This folder is gone. Choose where it is now under World of Warcraft.");
  });

  test("with a chooser: its text, the chooser in the row; a new choice reads again and focuses the first card", async () => {
    let changed = () => {};
    await list([addonFolder(RETAIL, { gone: true }), addonFolder(CLASSIC)], {
      whenGone: (folder, onChanged) => {
        changed = onChanged;
        return <button type="button">Choose for {folder}</button>;
      },
    });
    expect(value(RETAIL)).toBe("This folder is gone. Choose where it is now.");
    const chooser = inCard(RETAIL).getByRole("button", { name: `Choose for ${RETAIL}` });
    chooser.focus();
    addon.views = [addonFolder(CLASSIC)];
    act(() => changed());
    await settle();
    expect(shell.argsOf("addon_folders")).toHaveLength(2);
    expect(document.activeElement).toBe(card(CLASSIC));
  });
});

test("the focus moves to the card whose focused button went away", async () => {
  await list([notInstalled(RETAIL), addonFolder(CLASSIC)]);
  inCard(RETAIL).getByRole("button", { name: "Install Tessary Keepmark" }).focus();
  addon.change(RETAIL, { holder: { kind: "tessary" }, version: "1.4.0", notice: { kind: "installed", version: "1.4.0" } });
  await settle();
  expect(document.activeElement).toBe(card(RETAIL));
});
