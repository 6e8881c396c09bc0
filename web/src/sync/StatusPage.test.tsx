import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { addonFolder } from "../../tests/addon/fixtures";
import { holdCalls } from "../../tests/calls";
import { answerStatus, installAt, savedFile, viewOf, type StatusReads } from "../../tests/sync/fixtures";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { sempral } from "../../tests/game/fixtures";
import type { Leaving } from "./AccountsQuestions";
import { statusModel } from "./status";
import { StatusPage, type StatusPageProps } from "./StatusPage";
import { forgetSyncNow } from "./syncNowRun";
import type { UploadsView } from "./views";

// Counted: a tick of the clock must not build the whole page again.
vi.mock("./status", async (importOriginal) => {
  const real = await importOriginal<typeof import("./status")>();
  return { ...real, statusModel: vi.fn(real.statusModel) };
});

const RETAIL = "C:\\WoW\\_retail_";
const NOW = 1_750_000_000;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

let shell: FakeTransport;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW * 1000);
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  forgetSyncNow();
  vi.useRealTimers();
});

function reads(fields: Partial<StatusReads> = {}): StatusReads {
  return {
    installs: viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Bo", { answer: true })]),
    uploads: { notices: [], lastUploads: { "id-Ada": NOW - 120 }, ready: true },
    folders: [addonFolder(RETAIL)],
    ...fields,
  };
}

const props = (fields: Partial<StatusPageProps> = {}): StatusPageProps => ({
  version: "1.0.2",
  focusHeading: false,
  onAsk: vi.fn(),
  onChooseFolders: vi.fn(),
  sheetGone: 0,
  asking: false,
  leaving: null,
  left: null,
  asks: () => false,
  askFor: null,
  onAskedFor: vi.fn(),
  ...fields,
});

const hero = () => document.getElementById("status-heading")!.textContent;
const value = (id: string) =>
  document.getElementById(id)!.querySelector('[data-slot="row-value"]')?.textContent ?? null;
const uploadsWith = (lastUploads: Record<string, number>): UploadsView => ({ notices: [], lastUploads, ready: true });

test("shows the hero, the folder card and its rows once everything is read; following first, then reading", async () => {
  answerStatus(shell, reads());
  render(<StatusPage {...props()} />);
  await settle();
  const order = shell.calls.map((call) => call.cmd);
  const lastListen = order.lastIndexOf("plugin:event|listen");
  expect(order.indexOf("sync_installs")).toBeGreaterThan(lastListen);
  expect(order.indexOf("addon_folders")).toBeGreaterThan(lastListen);
  expect(shell.listening("sync-changed")).toBe(1);
  expect(shell.listening("addon-changed")).toBe(1);

  expect(screen.getByText("Welcome, Ada")).toBeTruthy();
  expect(hero()).toBe("Synced 2 min ago");
  expect(value("status-folder-0-account-1")).toBe("Not synced yet");
  expect(screen.getByText("Addon updates: Stable")).toBeTruthy();
  expect(screen.getByText("Tessary 1.0.2")).toBeTruthy();
});

test("an installs answer that lands after a later one is dropped", async () => {
  answerStatus(shell, reads());
  const held = holdCalls(shell, "sync_installs");
  render(<StatusPage {...props()} />);
  await settle();
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(held).toHaveLength(2);

  held[1]!.answer(viewOf([installAt(RETAIL, "Newer", { answer: true })]));
  await settle();
  expect(screen.getByText("Newer")).toBeTruthy();
  held[0]!.answer(viewOf([installAt(RETAIL, "Older", { answer: true })]));
  await settle();
  expect(screen.queryByText("Older")).toBeNull();
  expect(screen.getByText("Newer")).toBeTruthy();
});

test("a failed uploads read keeps the old uploads view; a failed installs read changes nothing", async () => {
  const installs = answerStatus(shell, reads());
  render(<StatusPage {...props()} />);
  await settle();
  expect(value("status-folder-0-account-0")).toBe("Synced 2 min ago");

  // The installs change, the uploads read fails: new rows, old upload times.
  installs.view = viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Cy", { answer: true })]);
  shell.fail("sync_uploads", "the uploads' state is busy");
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(screen.getByText("Cy")).toBeTruthy();
  expect(value("status-folder-0-account-0")).toBe("Synced 2 min ago");

  // The installs read fails: the uploads that did arrive are not shown either.
  shell.answerWith("sync_uploads", () => uploadsWith({}));
  shell.fail("sync_installs", "no");
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(screen.getByText("Cy")).toBeTruthy();
  expect(value("status-folder-0-account-0")).toBe("Synced 2 min ago");
});

test("answers that land while the questions finish are dropped; the characters that came then are read again after", async () => {
  const state = reads({ installs: viewOf([installAt(RETAIL, "Ada")]) });
  const installs = answerStatus(shell, state);
  const leaving: Leaving = { answers: new Map([["id-Ada", true]]), chosen: new Set() };
  const view = render(<StatusPage {...props({ asking: true })} />);
  await settle();
  expect(value("status-folder-0-account-0")).toBe("Waiting on your answer");

  view.rerender(<StatusPage {...props({ asking: true, leaving })} />);
  // The answer given shows at once.
  expect(value("status-folder-0-account-0")).toBe("Synced 2 min ago");

  // Meanwhile the native side changes; its answers land while finishing.
  installs.view = viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Late", { answer: true })]);
  state.characters = [{ guid: "Player-1-1", name: "Zed", className: null, standing: "declined" }];
  const before = shell.argsOf("sync_characters").length;
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(shell.argsOf("sync_characters").length).toBe(before + 1);
  expect(screen.queryByText("Late")).toBeNull();
  expect(screen.queryByText("Zed")).toBeNull();

  // The questions close: the page reads everything again and then the characters.
  view.rerender(<StatusPage {...props({ asking: false, leaving: null })} />);
  await settle();
  expect(screen.getByText("Late")).toBeTruthy();
  expect(screen.getByText("Zed")).toBeTruthy();
  expect(screen.getByRole("button", { name: /^Zed: claim declined/ })).toBeTruthy();
});

test("Sync now runs once however often it is pressed, then reads everything again; a failure is ignored", async () => {
  const state = reads();
  answerStatus(shell, state);
  const held = holdCalls(shell, "sync_now");
  render(<StatusPage {...props()} />);
  await settle();
  const button = screen.getByRole("button", { name: "Sync now" });
  for (let i = 0; i < 3; i++) act(() => button.click());
  await settle();
  expect(held).toHaveLength(1);
  expect(button.textContent).toBe("Syncing…");
  expect(button.getAttribute("aria-busy")).toBe("true");
  expect(hero()).toBe("Syncing…");
  expect(document.querySelector('#status-heading [data-state="pending"]')).toBeTruthy();

  const reads_ = shell.argsOf("sync_installs").length;
  state.uploads = uploadsWith({ "id-Ada": NOW - 120, "id-Bo": NOW - 60 });
  held[0]!.fail("the round did not end in time");
  await settle();
  expect(shell.argsOf("sync_installs").length).toBe(reads_ + 1);
  expect(shell.argsOf("sync_uploads").length).toBeGreaterThan(1);
  expect(button.textContent).toBe("Sync now");
  expect(button.hasAttribute("aria-busy")).toBe(false);
  expect(value("status-folder-0-account-1")).toBe("Synced 1 min ago");

  act(() => button.click());
  await settle();
  expect(held).toHaveLength(2);
  held[1]!.answer({ round: "done" });
  await settle();
});

test("a press outlives a change of tab: back on the page it still runs, a second press asks nothing more", async () => {
  const state = reads();
  answerStatus(shell, state);
  const held = holdCalls(shell, "sync_now");
  const first = render(<StatusPage {...props()} />);
  await settle();
  act(() => screen.getByRole("button", { name: "Sync now" }).click());
  await settle();
  first.unmount();

  render(<StatusPage {...props()} />);
  await settle();
  const button = screen.getByRole("button", { name: "Syncing…" });
  expect(button.getAttribute("aria-busy")).toBe("true");
  act(() => button.click());
  await settle();
  expect(held).toHaveLength(1);

  // It ends: the page that shows now reads what the round did.
  const readsBefore = shell.argsOf("sync_installs").length;
  state.uploads = uploadsWith({ "id-Ada": NOW - 120, "id-Bo": NOW - 60 });
  held[0]!.answer({ round: "done" });
  await settle();
  expect(shell.argsOf("sync_installs").length).toBe(readsBefore + 1);
  expect(button.textContent).toBe("Sync now");
  expect(value("status-folder-0-account-1")).toBe("Synced 1 min ago");
});

test.each([
  ["unreachable", "Can't reach Tessary. Still trying."],
  ["unreadable", "Tessary answered with something it couldn't read. Still trying."],
])("a press whose round failed (%s) says so at once, until an upload goes through", async (cause, words) => {
  const state = reads();
  answerStatus(shell, state);
  shell.answer("sync_now", { round: "failed", cause });
  render(<StatusPage {...props()} />);
  await settle();
  act(() => screen.getByRole("button", { name: "Sync now" }).click());
  await settle();
  const line = document.getElementById("status-sync-now-failed");
  expect(line?.textContent).toBe(words);
  expect(document.querySelector('#status-heading [data-state="waiting"]')).toBeTruthy();

  // The next round uploads: the failure is over.
  state.uploads = uploadsWith({ "id-Ada": NOW + 30 });
  vi.setSystemTime((NOW + 60) * 1000);
  shell.emit("sync-changed", null);
  await settle();
  expect(document.getElementById("status-sync-now-failed")).toBeNull();
  expect(document.querySelector('#status-heading [data-state="done"]')).toBeTruthy();
});

test("a press that failed to reach Tessary is said once when the unreachable notice already says it", async () => {
  const state = reads({ uploads: { notices: [{ kind: "unreachable" }], lastUploads: { "id-Ada": NOW - 120 }, ready: true } });
  answerStatus(shell, state);
  shell.answer("sync_now", { round: "failed", cause: "unreachable" });
  render(<StatusPage {...props()} />);
  await settle();
  act(() => screen.getByRole("button", { name: "Sync now" }).click());
  await settle();
  expect(document.getElementById("status-sync-now-failed")).toBeNull();
  expect(screen.getAllByText("Can't reach Tessary. Still trying.")).toHaveLength(1);
});

test("the hero moves to the hour form within 60 s of the last upload passing an hour", async () => {
  vi.useRealTimers();
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW * 1000);
  answerStatus(shell, reads({ uploads: uploadsWith({ "id-Ada": NOW - 59 * 60 - 30 }) }));
  render(<StatusPage {...props()} />);
  await settle();
  expect(hero()).toBe("Synced 59 min ago");
  act(() => vi.advanceTimersByTime(29_000));
  expect(hero()).toBe("Synced 59 min ago");
  act(() => vi.advanceTimersByTime(31_000));
  expect(hero()).toBe("Synced 1 h ago");
});

test("the page's clock stops while the window is hidden and shows the right minute at once when shown", async () => {
  vi.useRealTimers();
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW * 1000);
  let visibility: DocumentVisibilityState = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  const turn = (to: DocumentVisibilityState) =>
    act(() => {
      visibility = to;
      document.dispatchEvent(new Event("visibilitychange"));
    });
  try {
    answerStatus(shell, reads({ uploads: uploadsWith({ "id-Ada": NOW - 59 * 60 - 30 }) }));
    render(<StatusPage {...props()} />);
    await settle();
    expect(hero()).toBe("Synced 59 min ago");
    const shownTimers = vi.getTimerCount();

    turn("hidden");
    expect(vi.getTimerCount()).toBe(shownTimers - 1);
    act(() => vi.advanceTimersByTime(10 * 60_000));
    expect(hero()).toBe("Synced 59 min ago");

    turn("visible");
    expect(hero()).toBe("Synced 1 h ago");
    expect(vi.getTimerCount()).toBe(shownTimers);
  } finally {
    Reflect.deleteProperty(document, "visibilityState");
  }
});

interface ClockCase {
  says: string;
  lastUploads: Record<string, number>;
  /** The minutes the clock runs, and the renders they make. */
  minutes: number;
  renders: number;
  heroAfter: string;
  /** Bo's row before and after. */
  boTurns?: [string, string];
  /** Ada's row after. */
  adaAfter?: string;
}

test.each<ClockCase>([
  { says: "no upload yet", lastUploads: {}, minutes: 5, renders: 0, heroAfter: "Not synced yet" },
  {
    says: "minutes",
    lastUploads: { "id-Ada": NOW - 120 },
    minutes: 3,
    renders: 3,
    heroAfter: "Synced 5 min ago",
    adaAfter: "Synced 5 min ago",
  },
  { says: "hours", lastUploads: { "id-Ada": NOW - 3 * 3600 }, minutes: 10, renders: 0, heroAfter: "Synced 3 h ago" },
  // the hero stays at Ada's hours while Bo's row turns from 23 h to a day
  {
    says: "a row alone",
    lastUploads: { "id-Ada": NOW - 3 * 3600, "id-Bo": NOW - 24 * 3600 + 90 },
    minutes: 4,
    renders: 1,
    heroAfter: "Synced 3 h ago",
    boTurns: ["Synced 23 h ago", "Synced 1 day ago"],
  },
])("the clock renders the page again only when what it says moves ($says)", async (row) => {
  vi.useRealTimers();
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW * 1000);
  answerStatus(shell, reads({ uploads: uploadsWith(row.lastUploads) }));
  let commits = 0;
  render(
    <Profiler id="status" onRender={() => commits++}>
      <StatusPage {...props()} />
    </Profiler>,
  );
  await settle();
  const before = commits;
  const modelsBefore = vi.mocked(statusModel).mock.calls.length;
  const rowBefore = value("status-folder-0-account-1");
  for (let i = 0; i < row.minutes; i++) act(() => vi.advanceTimersByTime(60_000));
  expect(commits - before).toBe(row.renders);
  // Only the texts that move render: the page and its model are not built again.
  expect(vi.mocked(statusModel).mock.calls.length - modelsBefore).toBe(0);
  expect(hero()).toBe(row.heroAfter);
  if (row.adaAfter) expect(value("status-folder-0-account-0")).toBe(row.adaAfter);
  if (row.boTurns) expect([rowBefore, value("status-folder-0-account-1")]).toEqual(row.boTurns);
});

test("askFor, once the model is ready: told handled, the row focused, then the questions asked for", async () => {
  answerStatus(shell, reads());
  const order: string[] = [];
  const onAskedFor = vi.fn(() => order.push("handled"));
  const onAsk = vi.fn(() => order.push(`ask, focus on ${document.activeElement?.id}`));
  render(<StatusPage {...props({ askFor: "id-Bo", onAskedFor, onAsk })} />);
  expect(onAskedFor).not.toHaveBeenCalled();
  await settle();
  expect(order).toEqual(["handled", "ask, focus on status-folder-0-account-1"]);
});

test("unmounting stops following and the clock", async () => {
  answerStatus(shell, reads());
  const view = render(<StatusPage {...props()} />);
  await settle();
  view.unmount();
  await settle();
  expect(shell.listening("sync-changed")).toBe(0);
  expect(shell.listening("addon-changed")).toBe(0);
  expect(shell.listening("game-changed")).toBe(0);
  expect(shell.listening("chat-log-changed")).toBe(0);
});

test("a failed addon action says so in its card until the next action", async () => {
  const CLASSIC = "C:\\WoW\\_classic_";
  answerStatus(
    shell,
    reads({ folders: [addonFolder(RETAIL), addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null })] }),
  );
  const held = holdCalls(shell, "addon_install");
  render(<StatusPage {...props()} />);
  await settle();
  const install = screen.getByRole("button", { name: "Install Tessary Keepmark" });
  act(() => install.click());
  await settle();
  expect(shell.argsOf("addon_install")).toEqual([{ folder: CLASSIC }]);
  held[0]!.fail("C:\\WoW\\_classic_ is gone");
  await settle();
  const cards = screen.getAllByRole("listitem", { name: /_(retail|classic)_$/ });
  expect(cards.map((card) => card.textContent!.includes("Something went wrong."))).toEqual([false, true]);
  // No native text reaches the page.
  expect(document.body.textContent).not.toContain("is gone");

  act(() => install.click());
  await settle();
  expect(screen.queryByText("Something went wrong.")).toBeNull();
  held[1]!.answer(null);
  await settle();
  expect(screen.queryByText("Something went wrong.")).toBeNull();
});

test("after a gone folder was replaced, the first new folder's card takes the focus once the new list is shown", async () => {
  const GONE = "C:\\Old\\World of Warcraft\\_retail_";
  const MOVED = "D:\\World of Warcraft";
  const state = reads({ folders: [addonFolder(GONE, { gone: true }), addonFolder(RETAIL)] });
  answerStatus(shell, state);
  shell.answer("game_pick_folder", {
    outcome: "found",
    wowFolder: MOVED,
    found: { wowFolders: [{ path: MOVED, sempralFolders: [sempral(MOVED, "_retail_"), sempral(MOVED, "_ptr_")] }] },
  });
  shell.answer("game_chosen_folders", [GONE, RETAIL]);
  shell.answerWith("game_choose_folders", ({ folders }) => {
    state.folders = (folders as string[]).map((path) => addonFolder(path));
    return null;
  });
  render(<StatusPage {...props()} />);
  await settle();
  const before = shell.argsOf("sync_installs").length;
  act(() => screen.getByRole("button", { name: "Choose folder…" }).click());
  await settle();
  expect(shell.argsOf("game_choose_folders")).toEqual([{ folders: [RETAIL, `${MOVED}\\_retail_`, `${MOVED}\\_ptr_`] }]);
  expect(shell.argsOf("sync_installs").length).toBe(before + 1);
  expect(document.activeElement!.getAttribute("aria-label")).toBe(`${MOVED}\\_retail_`);
});

test("a kept offered folder's card takes the focus as soon as it shows", async () => {
  const PTR = sempral("C:\\WoW", "_ptr_");
  const state = reads({ offers: [PTR] });
  answerStatus(shell, state);
  shell.answerWith("game_answer_offer", () => {
    state.offers = [];
    return null;
  });
  render(<StatusPage {...props()} />);
  await settle();
  act(() => screen.getByRole("button", { name: "Sync it" }).click());
  await settle();
  expect(shell.argsOf("game_answer_offer")).toEqual([{ folder: PTR.path, sync: true }]);
  // The folder is not among the addon's folders yet; it joins with the next reading.
  expect(document.activeElement!.getAttribute("aria-label")).not.toBe(PTR.path);
  state.folders = [addonFolder(RETAIL), addonFolder(PTR.path)];
  act(() => shell.emit("addon-changed"));
  await settle();
  expect(document.activeElement!.getAttribute("aria-label")).toBe(PTR.path);
});

test("rows shown when the questions opened stay while they are open; a focus on one that no longer stands goes to the heading when they close", async () => {
  const CLASSIC = "C:\\WoW\\_classic_";
  const twins = viewOf([installAt(RETAIL, "Twin", { live: false }), installAt(CLASSIC, "Twin", { live: false })]);
  const installs = answerStatus(
    shell,
    reads({ installs: twins, folders: [addonFolder(RETAIL), addonFolder(CLASSIC)] }),
  );
  const view = render(<StatusPage {...props()} />);
  await settle();
  view.rerender(<StatusPage {...props({ asking: true })} />);
  await settle();

  // The player chooses the classic copy: the retail one no longer stands for the install.
  installs.view = viewOf([
    installAt(RETAIL, "Twin", { live: false }),
    installAt(CLASSIC, "Twin", { live: true, chosen: true }),
  ]);
  act(() => shell.emit("sync-changed"));
  await settle();
  const retailRow = document.getElementById("status-folder-0-account-0")!;
  expect(retailRow.textContent).toContain("Twin");
  act(() => retailRow.querySelector("button")!.focus());

  view.rerender(<StatusPage {...props({ asking: false })} />);
  expect(document.activeElement!.id).toBe("status-heading");
  await settle();
  expect(document.getElementById("status-folder-0-account-0")).toBeNull();
  expect(document.getElementById("status-folder-1-account-0")!.textContent).toContain("Twin");
});

test("a newer answer dropped while the focus is placed after the questions closed is read again afterwards", async () => {
  answerStatus(shell, reads());
  const view = render(<StatusPage {...props({ asking: true })} />);
  await settle();
  const held = holdCalls(shell, "sync_installs");
  view.rerender(<StatusPage {...props({ asking: false })} />);
  await settle();
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(held).toHaveLength(2);

  // The event's newer view lands first and is dropped; the close's own read lands after it.
  held[1]!.answer(viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Newer", { answer: true })]));
  await settle();
  held[0]!.answer(viewOf([installAt(RETAIL, "Ada", { answer: true })]));
  await settle();
  expect(screen.queryByText("Newer")).toBeNull();
  expect(held).toHaveLength(3);
  held[2]!.answer(viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Newer", { answer: true })]));
  await settle();
  expect(screen.getByText("Newer")).toBeTruthy();
});

test("until the uploads view is ready the page shows its loading state, not 'Not synced yet'", async () => {
  const notReady: UploadsView = { notices: [], lastUploads: {}, ready: false };
  answerStatus(shell, reads({ uploads: notReady }));
  render(<StatusPage {...props()} />);
  await settle();
  expect(hero()).toBe("");
  expect(screen.queryByText("Not synced yet")).toBeNull();
  expect(document.getElementById("status-folder-0-account-0")).toBeNull();

  shell.answerWith("sync_uploads", () => uploadsWith({ "id-Ada": NOW - 60 }));
  act(() => shell.emit("sync-changed"));
  await settle();
  expect(hero()).toBe("Synced 1 min ago");
  expect(value("status-folder-0-account-0")).toBe("Synced 1 min ago");
});

test("a saved file that cannot be used is said under its account, with what to do, and in the call-out", async () => {
  const installs = viewOf([installAt(RETAIL, "Ada", { answer: true }), installAt(RETAIL, "Bo", { answer: true })], {
    unreadable: [
      { path: savedFile(RETAIL, "Ada"), folder: RETAIL, account: "Ada", reason: "newerSchema" },
      { path: savedFile(RETAIL, "Cy"), folder: RETAIL, account: "Cy", reason: "noAccess" },
    ],
  });
  answerStatus(shell, reads({ installs }));
  render(<StatusPage {...props()} />);
  await settle();
  expect(document.getElementById("status-folder-0-account-0-line-0")!.textContent).toBe(
    "Saved by a newer Tessary Keepmark. Update Tessary to sync it.",
  );
  expect(document.getElementById("status-folder-0-line-0")!.textContent).toBe(
    "Cy: Tessary can't open its saved data. Check the file's permissions.",
  );
  const callOut = document.getElementById("status-call-out")!.textContent;
  expect(callOut).toContain("2 things need you");
  expect(callOut).toContain("Ada: saved data not read");
  expect(callOut).toContain("Cy: saved data not read");
});
