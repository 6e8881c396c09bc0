import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls } from "../../tests/calls";
import { FakeInstalls, installAt, viewOf } from "../../tests/sync/fixtures";
import { setTransport } from "../bridge";
import { LISTEN_COMMAND } from "../bridge/bridge";
import { FakeTransport } from "../bridge/fake";
import { Sheet, SheetContent } from "../ui";
import { AccountsQuestions, type Leaving } from "./AccountsQuestions";
import type { Question } from "./installs";
import type { InstallsView } from "./views";

// Lets every answer, event and read that is due arrive and be drawn.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

const RETAIL = "C:\\WoW\\_retail_";
const CLASSIC = "C:\\WoW\\_classic_";
const PTR = "C:\\WoW\\_ptr_";

const yoursOf = (...accounts: string[]) => viewOf(accounts.map((account) => installAt(RETAIL, account)));
const twoCopies = () =>
  viewOf([installAt(RETAIL, "B", { live: false }), installAt(CLASSIC, "B", { live: false }), installAt(PTR, "C")]);

let shell: FakeTransport;
let installs: FakeInstalls;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(view: InstallsView, { inSheet = false, from = null as { x: number; y: number } | null } = {}) {
  installs = new FakeInstalls(shell, view);
  const onDone = vi.fn<(open: Question[]) => void>();
  const leaving: (Leaving | null)[] = [];
  const questions = (
    <AccountsQuestions inSheet={inSheet} from={from} onDone={onDone} onLeaving={(left) => leaving.push(left)} />
  );
  render(
    inSheet ? (
      <Sheet open>
        <SheetContent onOpenAutoFocus={(event) => event.preventDefault()}>{questions}</SheetContent>
      </Sheet>
    ) : (
      questions
    ),
  );
  return { onDone, leaving };
}

const cards = () => screen.queryAllByRole("listitem");
const card = (name: string | RegExp) => screen.getByRole("listitem", { name });
const press = (name: string | RegExp, within_: HTMLElement = document.body) =>
  act(() => within(within_).getByRole("button", { name }).click());
const answersSent = () => shell.argsOf("sync_answer");

describe("reading", () => {
  test("focuses its heading, subscribes first and reads second, and reads again on every sync-changed", async () => {
    show(yoursOf("A"));
    const heading = screen.getByRole("heading", { name: "Your WoW accounts" });
    expect(document.activeElement).toBe(heading);
    expect(heading.id).toBe("yours-step");
    await settle();
    expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "sync_installs"]);
    expect(cards()).toHaveLength(1);
    installs.view = yoursOf("A", "B");
    act(() => shell.emit("sync-changed"));
    await settle();
    expect(cards()).toHaveLength(2);
    expect(card("Upload B as yours?").getAttribute("data-question")).toBe("yours");
    // Reads that follow no answer of the player's leave the focus alone.
    expect(document.activeElement).toBe(heading);
  });

  test("in the sheet its heading is the sheet's title, and takes the focus", async () => {
    show(yoursOf("A"), { inSheet: true });
    const title = document.querySelector('[data-slot="sheet-title"]')!;
    expect(title.textContent).toBe("Your WoW accounts");
    expect(document.activeElement).toBe(title);
    expect(screen.getByRole("dialog", { name: "Your WoW accounts" })).toBeTruthy();
  });

  test("a failed read keeps the list and says so; the next read that succeeds clears it", async () => {
    show(yoursOf("A"));
    await settle();
    shell.fail("sync_installs", "busy");
    act(() => shell.emit("sync-changed"));
    await settle();
    expect(cards()).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe("Something went wrong.");
    installs = new FakeInstalls(shell, yoursOf("A", "B"));
    act(() => shell.emit("sync-changed"));
    await settle();
    expect(cards()).toHaveLength(2);
    expect(screen.getByRole("status").textContent).toBe("");
  });

  test("a view with no installs shows the heading and Done alone", async () => {
    show(viewOf([]));
    await settle();
    expect(cards()).toHaveLength(0);
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Done"]);
    expect(screen.queryByText("Any you don't answer will upload as yours.")).toBeNull();
  });
});

describe("answers and choices", () => {
  test.each([
    ["Yes", "Yes, upload it", true, "Uploads as yours.", "done"],
    ["No", "No", false, "Not uploaded as yours.", "off"],
  ])("%s sends the answer and the card turns into an answered item", async (_, button, yours, text, mark) => {
    show(viewOf([installAt(RETAIL, "A", { characters: ["Ayla", "Brom"] })]));
    await settle();
    expect(screen.getByText("Any you don't answer will upload as yours.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Skip" })).toBeTruthy();
    await press(button, card("A: Ayla, Brom. Upload as yours?"));
    await settle();
    expect(answersSent()).toEqual([{ installId: "id-A", yours }]);
    const item = card(`A: Ayla, Brom ${text}`);
    expect(item.getAttribute("data-question")).toBe("answered");
    expect(item.querySelector("[data-state]")!.getAttribute("data-state")).toBe(mark);
    // Nothing is open any more.
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    expect(screen.queryByText("Any you don't answer will upload as yours.")).toBeNull();
  });

  test("a copy choice turns the card into 'You play …' above the yours question, then into an answered item", async () => {
    show(twoCopies());
    await settle();
    const question = card("B is in two folders: _retail_ and _classic_. Which one do you play?");
    const choice = within(question).getByRole("button", { name: "I play _classic_" });
    expect(choice.title).toBe(`${CLASSIC}\\WTF\\Account\\B\\SavedVariables\\TessaryKeepmark.lua`);
    await press("I play _classic_", question);
    await settle();
    expect(shell.argsOf("sync_choose_copy")).toEqual([{ installId: "id-B", path: choice.title }]);
    const yours = card("You play _classic_. Upload B as yours?");
    expect(yours.firstElementChild!.textContent).toBe("You play _classic_.");
    await press("Yes, upload it", yours);
    await settle();
    expect(card("B You play _classic_. Uploads as yours.")).toBeTruthy();
  });

  test("a failed answer says so until the player's next action, though the read after it succeeds", async () => {
    show(yoursOf("A", "B"));
    await settle();
    shell.fail("sync_answer", "nobody is signed in");
    await press("Yes, upload it", card("Upload A as yours?"));
    await settle();
    expect(shell.argsOf("sync_installs").length).toBeGreaterThan(1);
    expect(screen.getByRole("status").textContent).toBe("Something went wrong.");
    installs = new FakeInstalls(shell, installs.view);
    await press("No", card("Upload B as yours?"));
    expect(screen.getByRole("status").textContent).toBe("");
  });

  const focused = () => document.activeElement;
  test.each([
    ["the next open question", ["A", "B", "C"], "Upload B as yours?", "Upload C as yours?"],
    ["the first open one when none follows", ["A", "B", "C"], "Upload C as yours?", "Upload A as yours?"],
    ["Done when none is open", ["A"], "Upload A as yours?", "Done"],
  ])("after an answer the focus goes to %s", async (_, accounts, answered, target) => {
    show(yoursOf(...accounts));
    await settle();
    await press("Yes, upload it", card(answered));
    await settle();
    const expected = target === "Done" ? screen.getByRole("button", { name: "Done" }) : card(target);
    expect(focused()).toBe(expected);
  });

  test("after a copy choice the focus stays on the same question, now asking whether it is yours", async () => {
    show(twoCopies());
    await settle();
    await press("I play _retail_");
    await settle();
    expect(focused()).toBe(card("You play _retail_. Upload B as yours?"));
  });

  test("the focus moves on the first answer shown after the request settled, whichever read brought it", async () => {
    show(yoursOf("A", "B"));
    await settle();
    const reads = holdCalls(shell, "sync_installs");
    await press("Yes, upload it", card("Upload A as yours?"));
    await settle();
    // The event's read and the questions' own read are both under way; the
    // event's answers first.
    expect(reads).toHaveLength(2);
    expect(focused()).not.toBe(card("Upload B as yours?"));
    await act(async () => reads[1]!.answer(structuredClone(installs.view)));
    await settle();
    expect(focused()).toBe(card("Upload B as yours?"));
  });

  test("a click within 4 px of the click that led here, on another control, is dropped while the questions are new", async () => {
    show(yoursOf("A"), { from: { x: 100, y: 200 } });
    await settle();
    const yes = screen.getByRole("button", { name: "Yes, upload it" });
    const clickAt = (x: number, y: number) =>
      act(() => {
        fireEvent.pointerDown(yes, { button: 0, clientX: x, clientY: y });
        fireEvent.mouseDown(yes, { button: 0, detail: 1, clientX: x, clientY: y });
        fireEvent.click(yes, { button: 0, detail: 1, clientX: x, clientY: y });
      });
    await clickAt(104, 196);
    expect(answersSent()).toEqual([]);
    await clickAt(105, 200);
    expect(answersSent()).toEqual([{ installId: "id-A", yours: true }]);
  });
});

describe("finishing", () => {
  const finishers: [string, () => void, boolean][] = [
    ["Done", () => press("Done"), false],
    ["Skip", () => press("Skip"), false],
    ["Escape in the sheet", () => act(() => void fireEvent.keyDown(document.activeElement!, { key: "Escape" })), true],
  ];

  test.each(finishers)(
    "%s waits for the pending answers, reads again, answers the open yours questions one after another, then is done",
    async (_, finish, inSheet) => {
      const { onDone, leaving } = show(yoursOf("A", "B", "C"), { inSheet });
      await settle();
      const held = holdCalls(shell, "sync_answer");
      await press("No", card("Upload A as yours?"));
      finish();
      await settle();
      expect(leaving).toEqual([{ answers: new Map([["id-A", false], ["id-B", true], ["id-C", true]]), chosen: new Set() }]);
      // Nothing more is sent while the player's own answer is pending.
      expect(held.map((call) => call.args)).toEqual([{ installId: "id-A", yours: false }]);
      const readsBefore = shell.argsOf("sync_installs").length;
      installs.view = viewOf([installAt(RETAIL, "A", { answer: false }), installAt(RETAIL, "B"), installAt(RETAIL, "C")]);
      await act(async () => held[0]!.answer(null));
      await settle();
      expect(shell.argsOf("sync_installs").length).toBeGreaterThan(readsBefore);
      // One at a time: B, and C only once B has been answered.
      expect(held.map((call) => call.args)).toEqual([
        { installId: "id-A", yours: false },
        { installId: "id-B", yours: true },
      ]);
      await act(async () => held[1]!.answer(null));
      await settle();
      expect(held.map((call) => call.args).at(-1)).toEqual({ installId: "id-C", yours: true });
      expect(onDone).not.toHaveBeenCalled();
      await act(async () => held[2]!.answer(null));
      await settle();
      expect(held).toHaveLength(3);
      expect(onDone).toHaveBeenCalledTimes(1);
      expect(onDone.mock.calls[0]![0].map((question) => question.kind === "yours" && question.install.account)).toEqual([
        "A",
        "B",
        "C",
      ]);
      expect(leaving).toHaveLength(1);
    },
  );

  test("a clicked No whose request failed is sent again as No, never as yours", async () => {
    const { onDone, leaving } = show(yoursOf("A", "B"));
    await settle();
    shell.fail("sync_answer", "busy");
    await press("No", card("Upload A as yours?"));
    await settle();
    installs = new FakeInstalls(shell, installs.view);
    await press("Done");
    await settle();
    expect(leaving[0]!.answers).toEqual(new Map([["id-A", false], ["id-B", true]]));
    expect(answersSent().slice(1)).toEqual([
      { installId: "id-A", yours: false },
      { installId: "id-B", yours: true },
    ]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test("the copies chosen are reported, and a copy question left open is among the open questions", async () => {
    const view = viewOf([...twoCopies().installs, installAt(RETAIL, "D", { installId: "id-D", live: false }), installAt(CLASSIC, "D", { installId: "id-D", live: false })]);
    const { onDone, leaving } = show(view);
    await settle();
    await press("I play _classic_", card(/^B is in two folders/));
    await settle();
    await press("Skip");
    await settle();
    expect(leaving[0]!.chosen).toEqual(new Set(["id-B"]));
    expect(leaving[0]!.answers).toEqual(new Map([["id-B", true], ["id-C", true]]));
    expect(onDone.mock.calls[0]![0].map((question) => `${question.kind} ${question.kind === "copy" ? question.installId : question.install.installId}`)).toEqual([
      "yours id-B",
      "yours id-C",
      "copy id-D",
    ]);
  });

  test.each([
    ["the read fails", "sync_installs"],
    ["an answer fails", "sync_answer"],
  ])("when %s, finishing stays open, says so and takes back what it reported", async (_, cmd) => {
    const { onDone, leaving } = show(yoursOf("A"));
    await settle();
    shell.fail(cmd, "busy");
    await press("Done");
    await settle();
    expect(leaving).toEqual([{ answers: new Map([["id-A", true]]), chosen: new Set() }, null]);
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByRole("status").textContent).toBe("Something went wrong.");
    expect(card("Upload A as yours?")).toBeTruthy();
    // A second try, once the native side answers again, finishes.
    installs = new FakeInstalls(shell, installs.view);
    await press("Done");
    await settle();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test("Escape as a first-run step finishes nothing", async () => {
    const { onDone, leaving } = show(yoursOf("A"));
    await settle();
    act(() => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    await settle();
    expect(leaving).toEqual([]);
    expect(onDone).not.toHaveBeenCalled();
  });

  test("a second Done while finishing does nothing more", async () => {
    const { onDone, leaving } = show(yoursOf("A"));
    await settle();
    await press("Done");
    await press("Done");
    await settle();
    expect(leaving).toHaveLength(1);
    expect(answersSent()).toEqual([{ installId: "id-A", yours: true }]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
