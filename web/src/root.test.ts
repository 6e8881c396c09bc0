import { describe, expect, test } from "vitest";

import { installAt, viewOf } from "../tests/sync/fixtures";
import type { AuthFeed } from "./auth/feed";
import { derive, hasFolders, initialRootState, rootReducer, type RootAction, type RootState } from "./root";
import { installQuestions } from "./sync/installs";

const SIGNED_IN: AuthFeed = { number: 1, status: "signedIn", displayName: "Ada" };
const SIGNED_OUT: AuthFeed = { number: 2, status: "signedOut", notice: null };
const FOLDER = "C:\\Games\\World of Warcraft\\_retail_";
const DUE = viewOf([installAt(FOLDER, "ADALINE")]);
const NOT_DUE = viewOf([installAt(FOLDER, "ADALINE", { answer: true })]);
// A copy question the player may leave open: which of two copies is played.
const COPY = viewOf([
  installAt(FOLDER, "TWIN", { live: false }),
  installAt("D:\\World of Warcraft\\_retail_", "TWIN", { live: false }),
]);

const run = (actions: RootAction[], from: RootState = initialRootState) => actions.reduce(rootReducer, from);
const signedInAt = (answer: string[] | null) =>
  run([
    { type: "auth", feed: SIGNED_IN },
    { type: "chosenFolders", answer },
  ]);

test.each([
  { answer: null, want: false },
  { answer: [], want: false },
  { answer: [FOLDER], want: true },
])("hasFolders($answer) is $want", ({ answer, want }) => {
  expect(hasFolders(answer)).toBe(want);
});

describe("the first answer of the chosen folders", () => {
  test.each([
    { name: "null is a first run, guided", answer: null, firstRun: true, guided: true, step: 2 },
    { name: "an empty list is none", answer: [], firstRun: false, guided: false, step: null },
    { name: "a list is none", answer: [FOLDER], firstRun: false, guided: false, step: null },
    { name: "a failure is none", answer: undefined, firstRun: false, guided: false, step: null },
  ])("$name", ({ answer, firstRun, guided, step }) => {
    const state = run([
      { type: "auth", feed: SIGNED_IN },
      { type: "chosenFolders", answer },
    ]);
    expect({ firstRun: state.firstRun, guided: state.guided, step: derive(state).step }).toEqual({
      firstRun,
      guided,
      step,
    });
  });
});

describe("what shows", () => {
  test.each([
    { name: "loading", auth: "loading" as AuthFeed, answer: null, splash: true, panel: null, step: null },
    { name: "failed", auth: "failed" as AuthFeed, answer: null, splash: true, panel: null, step: null },
    { name: "signed out", auth: SIGNED_OUT, answer: null, splash: true, panel: "signedOut", step: null },
    { name: "signed in, first run unknown", auth: SIGNED_IN, answer: "unknown", splash: true, panel: null, step: null },
    { name: "signed in on a first run", auth: SIGNED_IN, answer: null, splash: false, panel: null, step: 2 },
    { name: "signed in otherwise", auth: SIGNED_IN, answer: [FOLDER], splash: false, panel: null, step: null },
  ] as const)("$name", ({ auth, answer, splash, panel, step }) => {
    const actions: RootAction[] = [{ type: "auth", feed: auth }];
    if (answer !== "unknown") actions.push({ type: "chosenFolders", answer: answer === null ? null : [...answer] });
    const derived = derive(run(actions));
    expect({ splash: derived.splash, panel: derived.panel?.view.status ?? null, step: derived.step }).toEqual({
      splash,
      panel,
      step,
    });
  });
});

describe("the end of each step", () => {
  test.each([
    { name: "step 2 with a folder chosen leads to step 3", answer: [FOLDER], step: 3, sheet: false },
    { name: "step 2 with none chosen leads to the pages", answer: [], step: null, sheet: false },
    { name: "step 2 whose read fails leads to the pages", answer: undefined, step: null, sheet: false },
  ])("$name", ({ answer, step }) => {
    const state = run([{ type: "findDone", answer }], signedInAt(null));
    expect(derive(state).step).toBe(step);
    expect(state.guided).toBe(step !== null);
  });

  test.each([
    { name: "questions due: step 4 with the click's point", view: DUE, step: 4, from: { x: 5, y: 6 } },
    { name: "nothing due: the pages", view: NOT_DUE, step: null, from: null },
    { name: "a failed read: the pages", view: null, step: null, from: null },
  ])("step 3, $name", ({ view, step, from }) => {
    const state = run(
      [
        { type: "findDone", answer: [FOLDER] },
        { type: "addonDone", view, point: { x: 5, y: 6 } },
      ],
      signedInAt(null),
    );
    expect(derive(state).step).toBe(step);
    expect(state.stepFourFrom).toEqual(from);
    expect(derive(state).sheetOpen).toBe(false);
  });

  test("step 2 with none chosen leaves first-run mode, so due questions then open in the sheet", () => {
    const pages = run([{ type: "findDone", answer: [] }], signedInAt(null));
    expect(pages.guided).toBe(false);
    expect(derive(pages).watchQuestions).toBe(true);
    const asked = run([{ type: "gateRead", view: DUE, focused: null }], pages);
    expect(derive(asked)).toMatchObject({ sheetOpen: true, step: null });
  });

  test("step 4 done: the Status page with its heading focused, first-run mode over", () => {
    const four = run(
      [
        { type: "findDone", answer: [FOLDER] },
        { type: "addonDone", view: DUE, point: null },
        { type: "questionsDone", open: installQuestions(DUE) },
      ],
      signedInAt(null),
    );
    expect(four).toMatchObject({ guided: false, questionsOpen: false, navigated: false, page: "status" });
    expect(derive(four)).toMatchObject({ step: null, shellReady: true, watchQuestions: true });
  });
});

describe("the questions gate", () => {
  const pages = signedInAt([FOLDER]);

  test("two answers together open the questions once, with the focus of the first", () => {
    const first = { id: "first" } as unknown as Element;
    const state = run(
      [
        { type: "gateRead", view: DUE, focused: first },
        { type: "gateRead", view: DUE, focused: null },
      ],
      pages,
    );
    expect(state).toMatchObject({ questionsOpen: true, sheetKey: 1, focusBeforeSheet: first });
    expect(derive(state).watchQuestions).toBe(false);
  });

  test("an answer with nothing due changes nothing", () => {
    expect(run([{ type: "gateRead", view: NOT_DUE, focused: null }], pages)).toEqual(pages);
  });

  test("a copy question left open is not asked again; its skipped set is null again after a new sign-in", () => {
    const asked = run([{ type: "gateRead", view: COPY, focused: null }], pages);
    const done = run([{ type: "questionsDone", open: installQuestions(COPY) }], asked);
    expect([...(done.skipped ?? [])]).toEqual(["id-TWIN"]);
    expect(done.left).toBe(done.skipped);
    expect(run([{ type: "gateRead", view: COPY, focused: null }], done).questionsOpen).toBe(false);

    const again = run(
      [
        { type: "auth", feed: SIGNED_OUT },
        { type: "auth", feed: { ...SIGNED_IN, number: 3 } },
      ],
      done,
    );
    expect(again.skipped).toBeNull();
    expect(run([{ type: "gateRead", view: COPY, focused: null }], again).questionsOpen).toBe(true);
  });

  test("opening clears what the Status page was told of the last finish", () => {
    const done = run(
      [
        { type: "gateRead", view: COPY, focused: null },
        { type: "leaving", leaving: { answers: new Map(), chosen: new Set() } },
        { type: "questionsDone", open: installQuestions(COPY) },
      ],
      pages,
    );
    expect(done.left).not.toBeNull();
    const reopened = run([{ type: "openQuestions", focused: null }], done);
    expect(reopened).toMatchObject({ left: null, leaving: null, sheetKey: 2 });
  });

  test.each([
    { name: "on the Settings page", actions: [{ type: "navigate", page: "settings" }] as RootAction[] },
    { name: "while the questions are open", actions: [{ type: "openQuestions", focused: null }] as RootAction[] },
    { name: "while signed out", actions: [{ type: "auth", feed: SIGNED_OUT }] as RootAction[] },
  ])("does not run $name", ({ actions }) => {
    expect(derive(run(actions, pages)).watchQuestions).toBe(false);
  });
});

describe("signing out and in again", () => {
  const inStep = (step: 2 | 3 | 4) => {
    const actions: RootAction[] = [];
    if (step >= 3) actions.push({ type: "findDone", answer: [FOLDER] });
    if (step === 4) actions.push({ type: "addonDone", view: DUE, point: { x: 1, y: 2 } });
    return run(actions, signedInAt(null));
  };

  test.each([2, 3] as const)("a sign-out in step %i shows step 1's panel, and the next sign-in returns there", (step) => {
    const out = run([{ type: "auth", feed: SIGNED_OUT }], inStep(step));
    expect(derive(out)).toMatchObject({ splash: true, step: null, panel: { inert: false } });
    expect(out.guided).toBe(true);
    const back = run([{ type: "auth", feed: { ...SIGNED_IN, number: 3 } }], out);
    expect(derive(back).step).toBe(step);
  });

  test.each([
    { name: "due: step 4 returns", view: DUE, step: 4 },
    { name: "nothing due: the pages", view: NOT_DUE, step: null },
    { name: "a failed read: the pages", view: null, step: null },
  ])("a sign-out in step 4, then the inert panel until the installs are read; $name", ({ view, step }) => {
    const out = run([{ type: "auth", feed: SIGNED_OUT }], inStep(4));
    expect(out).toMatchObject({ resumePending: true, questionsOpen: false, stepFourFrom: null });
    expect(derive(out).panel).toMatchObject({ view: SIGNED_OUT, inert: false });

    const resuming = run([{ type: "auth", feed: { ...SIGNED_IN, number: 3 } }], out);
    expect(derive(resuming)).toMatchObject({ splash: true, step: null, panel: { view: { status: "signedOut" }, inert: true } });

    const after = run([{ type: "resumeRead", view }], resuming);
    expect(derive(after)).toMatchObject({ splash: false, step });
    expect(after.guided).toBe(step !== null);
  });

  test("a sign-out closes the sheet without finishing, and forgets the page and the skipped copies", () => {
    const open = run(
      [
        { type: "navigate", page: "settings" },
        { type: "askAbout", installId: "id-ADALINE" },
        { type: "openQuestions", focused: null },
        { type: "leaving", leaving: { answers: new Map(), chosen: new Set() } },
      ],
      signedInAt([FOLDER]),
    );
    const out = run([{ type: "auth", feed: SIGNED_OUT }], open);
    expect(out).toMatchObject({
      questionsOpen: false,
      resumePending: false,
      leaving: null,
      left: null,
      skipped: null,
      page: "status",
      askFor: null,
      navigated: false,
    });
  });

  test("an answer arriving while signed out opens nothing", () => {
    const out = run([{ type: "auth", feed: SIGNED_OUT }], signedInAt([FOLDER]));
    expect(run([{ type: "gateRead", view: DUE, focused: null }], out).questionsOpen).toBe(false);
  });

  test("without a sign-out seen, a resume shows the logo alone", () => {
    const resuming = run([{ type: "auth", feed: SIGNED_IN }], { ...inStep(4), resumePending: true, questionsOpen: false });
    expect(derive(resuming)).toMatchObject({ splash: true, panel: null });
  });
});

describe("moving between pages", () => {
  const pages = signedInAt([FOLDER]);

  test.each([
    { name: "a tab to Settings", action: { type: "navigate", page: "settings" }, page: "settings", toWow: false, askFor: null },
    { name: "a tab to Status keeps askFor", action: { type: "navigate", page: "status" }, page: "status", toWow: false, askFor: "id-A" },
    { name: "the Status page's way to the folders", action: { type: "chooseFolders" }, page: "settings", toWow: true, askFor: null },
    { name: "the accounts panel's ask", action: { type: "askAbout", installId: "id-B" }, page: "status", toWow: false, askFor: "id-B" },
  ] as const)("$name", ({ action, page, toWow, askFor }) => {
    const state = run([action], { ...pages, askFor: "id-A", toWowPanel: true });
    expect(state).toMatchObject({ page, navigated: true, toWowPanel: toWow, askFor });
  });

  test("the tabs show only once the steps are over", () => {
    expect(derive(signedInAt(null)).shellReady).toBe(false);
    expect(derive(pages).shellReady).toBe(true);
  });
});
