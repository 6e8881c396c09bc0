import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { FakeInstalls, installAt, viewOf } from "../../tests/sync/fixtures";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { AccountsPanel } from "./AccountsPanel";
import type { InstallsView } from "./views";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

const RETAIL = "C:\\WoW\\_retail_";
const CLASSIC = "C:\\WoW\\_classic_";

let shell: FakeTransport;
let installs: FakeInstalls;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(cleanup);

function show(view: InstallsView, asked: string[] = []) {
  installs = new FakeInstalls(shell, view);
  const onAsk = vi.fn();
  const asksWhetherYours = vi.fn(() => new Set(asked));
  const panel = render(<AccountsPanel asksWhetherYours={asksWhetherYours} onAsk={onAsk} />);
  return { onAsk, asksWhetherYours, panel };
}

// Copies of B not chosen; C asked about; A and D switches.
const mixed = () =>
  viewOf([
    installAt(RETAIL, "A", { answer: true }),
    installAt(RETAIL, "B", { live: false, characters: ["Ayla", "Brom"] }),
    installAt(CLASSIC, "B", { live: false }),
    installAt(CLASSIC, "C", { characters: ["Cato"] }),
    installAt(CLASSIC, "D"),
  ]);

test("shows nothing until the first read, then one row per account, in the three kinds", async () => {
  const { onAsk, asksWhetherYours, panel } = show(mixed(), ["id-C"]);
  expect(panel.container.innerHTML).toBe("");
  await settle();
  expect(asksWhetherYours).toHaveBeenLastCalledWith(installs.view);

  const waiting = screen.getAllByRole("button", { name: /Copy not chosen yet|Waiting on your answer/ });
  expect(waiting.map((row) => row.textContent)).toEqual([
    "B in _retail_ and _classic_Ayla, BromCopy not chosen yet",
    "C in _classic_CatoWaiting on your answer",
  ]);
  for (const row of waiting) {
    expect(row.querySelector("[data-state]")!.getAttribute("data-state")).toBe("waiting");
    expect(row.querySelector('[data-slot="chevron"]')).toBeTruthy();
  }
  act(() => waiting[0]!.click());
  act(() => waiting[1]!.click());
  expect(onAsk.mock.calls).toEqual([["id-B"], ["id-C"]]);

  const switches = screen.getAllByRole("switch");
  expect(switches.map((item) => [item.id, item.getAttribute("aria-checked")])).toEqual([
    ["upload-as-mine-0", "true"],
    ["upload-as-mine-3", "false"],
  ]);
  expect(screen.getByLabelText("Upload A in _retail_ as mine")).toBe(switches[0]);
  expect(screen.getByLabelText("Upload D in _classic_ as mine")).toBe(switches[1]);
});

test("turning a switch sends the answer; the next sync-changed shows the stored state", async () => {
  show(mixed());
  await settle();
  const d = screen.getByLabelText("Upload D in _classic_ as mine");
  act(() => d.click());
  await settle();
  expect(shell.argsOf("sync_answer")).toEqual([{ installId: "id-D", yours: true }]);
  expect(d.getAttribute("aria-checked")).toBe("true");
  expect(screen.queryByText("Something went wrong.")).toBeNull();
});

test("signed out, every switch is off and a flipped one fails, says so and shows the stored state again", async () => {
  show(viewOf([installAt(RETAIL, "A"), installAt(CLASSIC, "B")], { signedIn: false }));
  await settle();
  const a = screen.getByLabelText("Upload A in _retail_ as mine");
  expect(screen.getAllByRole("switch").map((item) => item.getAttribute("aria-checked"))).toEqual(["false", "false"]);
  const readsBefore = shell.argsOf("sync_installs").length;
  act(() => a.click());
  expect(a.getAttribute("aria-checked")).toBe("true");
  await settle();
  expect(shell.argsOf("sync_answer")).toEqual([{ installId: "id-A", yours: true }]);
  expect(shell.argsOf("sync_installs").length).toBe(readsBefore + 1);
  expect(a.getAttribute("aria-checked")).toBe("false");
  const row = a.closest("li")!;
  // The switch names the native side's cause.
  expect(within(row).getByText("Couldn't save this: nobody is signed in.")).toBeTruthy();
});

test.each([
  [true, "No WoW account is in a synced Sempral folder."],
  [false, "Tessary hasn't read any WoW account yet."],
])("without accounts, accounts read %s: %s", async (accountsRead, text) => {
  const { panel } = show(viewOf([], { accountsRead }));
  await settle();
  expect(panel.container.textContent).toBe(text);
});

test("follows sync-changed and ignores a failed read", async () => {
  show(viewOf([installAt(RETAIL, "A")]));
  await settle();
  shell.fail("sync_installs", "busy");
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(screen.getAllByRole("switch")).toHaveLength(1);
  expect(screen.queryByText("Something went wrong.")).toBeNull();
  installs = new FakeInstalls(shell, viewOf([installAt(RETAIL, "A"), installAt(CLASSIC, "B")]));
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(screen.getAllByRole("switch")).toHaveLength(2);
});
