import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { answerRoot, ONE_DUE } from "../tests/root/fixtures";
import { FakeUpdate, NO_UPDATE, updateAt } from "../tests/update/fixtures";
import { PageTabs } from "./AppBar";
import { setTransport } from "./bridge";
import { FakeTransport } from "./bridge/fake";
import { forgetThisCopy } from "./settings";
import { SettingsPage } from "./SettingsPage";
import { resetUpdateMemory } from "./update";

let shell: FakeTransport;
let update: FakeUpdate;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  update = answerRoot(shell, { installs: ONE_DUE }).update;
});
afterEach(() => {
  cleanup();
  resetUpdateMemory();
  forgetThisCopy();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const page = (props: Partial<Parameters<typeof SettingsPage>[0]> = {}) =>
  render(<SettingsPage focusHeading={false} asksWhetherYours={() => new Set()} onAsk={() => {}} {...props} />);

test("the heading, then seven panels in order, each labelled by its title", async () => {
  page();
  await settle();
  expect(screen.getByRole("heading", { level: 2, name: "Settings" }).id).toBe("settings-heading");
  const panels = screen.getAllByRole("region").filter((region) => region.getAttribute("data-slot") === "panel-section");
  expect(panels.map((panel) => [panel.getAttribute("aria-labelledby"), within(panel).getByRole("heading", { level: 3 }).textContent])).toEqual([
    ["settings-account", "Account"],
    ["settings-wow", "World of Warcraft"],
    ["settings-addon", "Tessary Keepmark"],
    ["settings-accounts", "Your WoW accounts"],
    ["settings-app", "Tessary"],
    ["settings-backups", "Backups"],
    ["settings-credits", "Credits"],
  ]);
  for (const panel of panels) expect(panel.querySelector("h3")!.id).toBe(panel.getAttribute("aria-labelledby"));
  expect(within(panels[0]!).getByRole("button", { name: "Sign out" })).toBeTruthy();
  expect(within(panels[2]!).getByText("If you use CurseForge or WowUp, tell it to ignore the TessaryKeepmark_Data folder.")).toBeTruthy();
  expect(within(panels[3]!).getByRole("button", { name: "What Tessary uploads" })).toBeTruthy();
  expect(within(panels[4]!).getByRole("switch", { name: "Start Tessary when you log in" })).toBeTruthy();
  expect(within(panels[5]!).getByRole("button", { name: "Delete local backups" })).toBeTruthy();
  expect(panels[6]!.querySelector("p")!.textContent).toBe(
    "World of Warcraft artwork is © Blizzard Entertainment. Class, spec and ability icons come from render.worldofwarcraft.com. Tessary isn't made by or tied to Blizzard.",
  );
});

test.each([
  { fromBuildFolder: true, rows: "off and unavailable, with why", reads: 0 },
  { fromBuildFolder: false, rows: "the stored switches", reads: 1 },
])("a copy whose build folder is $fromBuildFolder shows $rows", async ({ fromBuildFolder, reads }) => {
  shell.answer("settings_this_copy", { fromBuildFolder, home: "/home/ana" });
  page();
  await settle();
  await settle();
  const panel = screen.getByRole("region", { name: "Tessary" });
  const why = "This copy runs from its build folder, so it neither starts when you log in nor updates itself.";
  for (const name of ["Start Tessary when you log in", "Update Tessary automatically"]) {
    const row = within(panel).getByRole("switch", { name });
    expect(row.getAttribute("aria-checked")).toBe(fromBuildFolder ? "false" : "true");
    expect((row as HTMLButtonElement).disabled).toBe(fromBuildFolder);
    if (fromBuildFolder) expect(row.getAttribute("aria-describedby")).toBe("build-folder-why");
  }
  expect(within(panel).queryByText(why) !== null).toBe(fromBuildFolder);
  expect(shell.argsOf("settings_start_with_windows")).toHaveLength(reads);
  expect(shell.argsOf("settings_update_automatically")).toHaveLength(reads);
});

describe("arriving", () => {
  test.each([
    { name: "from the folders' way: the World of Warcraft panel, even with a badge", atWow: true, heading: true, badge: true, focus: "wow" },
    { name: "with a badge, not told to focus the heading: the update row", atWow: false, heading: false, badge: true, focus: "row" },
    { name: "with a badge, told to focus the heading: the heading", atWow: false, heading: true, badge: true, focus: "heading" },
    { name: "without a badge: the heading when told", atWow: false, heading: true, badge: false, focus: "heading" },
    { name: "without a badge, not told: where it was", atWow: false, heading: false, badge: false, focus: "tab" },
  ] as const)("$name", async ({ atWow, heading, badge, focus }) => {
    update.view = badge ? updateAt("offered") : NO_UPDATE;
    // The header's tabs have read the update before the page comes.
    render(<PageTabs at="status" go={() => {}} />);
    await settle();
    const tab = screen.getByRole("button", { name: "Settings" });
    tab.focus();
    const scrolled = vi.spyOn(window, "scrollTo");
    page({ atWow, focusHeading: heading });
    await settle();
    const want = {
      wow: () => screen.getByRole("heading", { name: "World of Warcraft" }).closest("section"),
      row: () => document.querySelector("[data-update-row]"),
      heading: () => document.getElementById("settings-heading"),
      tab: () => tab,
    }[focus]();
    expect(document.activeElement).toBe(want);
    if (focus === "wow" || focus === "row") expect(want!.hasAttribute("data-focus-seen")).toBe(true);
    expect(scrolled).toHaveBeenCalledWith({ top: 0, behavior: "instant" });
    // Only the panel the page arrives at can take the focus.
    const wow = screen.getByRole("heading", { name: "World of Warcraft" }).closest("section")!;
    expect(wow.getAttribute("tabindex")).toBe(atWow ? "-1" : null);
  });

  test("the badge's state is taken at arrival: a badge that shows later moves nothing", async () => {
    page();
    await settle();
    update.change(updateAt("offered", { failed: true }));
    await settle();
    expect(document.querySelector("[data-update-row]")).not.toBeNull();
    expect(document.activeElement).toBe(document.body);
  });
});

test("a change of the chosen folders makes the addon folder list and the accounts panel read again", async () => {
  page();
  await settle();
  const before = { folders: shell.argsOf("addon_folders").length, installs: shell.argsOf("sync_installs").length };
  fireEvent.click(await screen.findByRole("checkbox", { name: /_classic_/ }));
  await waitFor(() => expect(shell.argsOf("game_choose_folders")).toHaveLength(1));
  await waitFor(() => expect(shell.argsOf("addon_folders").length).toBe(before.folders + 1));
  expect(shell.argsOf("sync_installs").length).toBe(before.installs + 1);
});

test("the accounts panel asks about an install through onAsk, and shows what the page hands it", async () => {
  const onAsk = vi.fn();
  page({ asksWhetherYours: () => new Set(["id-BELLAMY"]), onAsk });
  const row = await screen.findByRole("button", { name: /BELLAMY/ });
  fireEvent.click(row);
  expect(onAsk).toHaveBeenCalledWith("id-BELLAMY");
});
