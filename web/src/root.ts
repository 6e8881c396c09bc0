// What the screen root holds and how it moves: its state, the values derived
// from it on every redraw, and one reducer for every change, so that each
// answer is applied to the state as it stands when the answer arrives.

import type { AuthFeed } from "./auth/feed";
import type { AuthView } from "./auth/views";
import type { Point } from "./lib/press";
import type { Leaving } from "./sync/AccountsQuestions";
import { asksQuestions, copyQuestionIds, type Question } from "./sync/installs";
import type { InstallsView } from "./sync/views";

export type Page = "status" | "settings";

/** The pages, in tab order. */
export const PAGES: readonly Page[] = ["status", "settings"];

/** How many first-run steps the indicator counts, whichever of them show. */
export const STEP_COUNT = 4;

export interface RootState {
  /** The sign-in view: "loading", "failed" or the newest view. */
  auth: AuthFeed;
  version: string | null;
  /** Whether the player has never chosen a Sempral folder; null until known. */
  firstRun: boolean | null;
  addonStepDue: boolean;
  /** The account questions are open, as step 4 or in the sheet. */
  questionsOpen: boolean;
  /** First-run mode: step 1 shows its indicator and the questions open as step 4. */
  guided: boolean;
  /** Signed out while step 4 showed: after the next sign-in, decide again. */
  resumePending: boolean;
  page: Page;
  /** The page was reached by the player's own navigation. */
  navigated: boolean;
  toWowPanel: boolean;
  /** The install the Status page is to bring into view before it asks. */
  askFor: string | null;
  /** The copy questions left open at the last finish in this sign-in; null until then. */
  skipped: ReadonlySet<string> | null;
  /** `skipped` as the Status page is given it; cleared whenever the sheet opens. */
  left: ReadonlySet<string> | null;
  stepFourFrom: Point | null;
  focusBeforeSheet: Element | null;
  sheetClosings: number;
  leaving: Leaving | null;
  /** Each opening of the sheet gets fresh questions. */
  sheetKey: number;
  /** A sign-in view other than signed in has shown during this run. */
  signedOutSeen: boolean;
}

export const initialRootState: RootState = {
  auth: "loading",
  version: null,
  firstRun: null,
  addonStepDue: false,
  questionsOpen: false,
  guided: false,
  resumePending: false,
  page: "status",
  navigated: false,
  toWowPanel: false,
  askFor: null,
  skipped: null,
  left: null,
  stepFourFrom: null,
  focusBeforeSheet: null,
  sheetClosings: 0,
  leaving: null,
  sheetKey: 0,
  signedOutSeen: false,
};

/** Shown, inert, in the sign-in panel while the root decides where a new sign-in goes. */
export const resumeView: AuthView = { number: 0, status: "signedOut", notice: null };

/** Whether an answer of `game_chosen_folders` lists at least one folder. */
export function hasFolders(answer: readonly string[] | null): boolean {
  return answer !== null && answer.length > 0;
}

export const isSignedIn = (auth: AuthFeed): boolean => typeof auth !== "string" && auth.status === "signedIn";

/** The view to show in the sign-in panel: any view but a signed-in one. */
export const signedOutViewOf = (auth: AuthFeed): AuthView | null =>
  typeof auth === "string" || auth.status === "signedIn" ? null : auth;

export function shellReady(state: RootState): boolean {
  return (
    state.firstRun === false &&
    !state.addonStepDue &&
    !(state.questionsOpen && state.guided) &&
    !state.resumePending
  );
}

export interface Derived {
  signedIn: boolean;
  signedOutView: AuthView | null;
  onboarding: boolean;
  sheetOpen: boolean;
  shellReady: boolean;
  /** The first-run step the main column shows, or null. */
  step: 2 | 3 | 4 | null;
  /** The questions gate runs. */
  watchQuestions: boolean;
  /** The splash shows instead of the shell. */
  splash: boolean;
  /** What the splash's sign-in panel shows, and whether it is inert; null for no panel. */
  panel: { view: AuthView; inert: boolean } | null;
}

export function derive(state: RootState): Derived {
  const signedIn = isSignedIn(state.auth);
  const signedOutView = signedOutViewOf(state.auth);
  const onboarding = state.firstRun !== false || state.addonStepDue;
  const ready = shellReady(state);
  let step: Derived["step"] = null;
  if (signedIn && !state.resumePending && state.firstRun !== null) {
    if (state.firstRun) step = 2;
    else if (state.addonStepDue) step = 3;
    else if (state.questionsOpen && state.guided) step = 4;
  }
  let panel: Derived["panel"] = null;
  if (signedOutView !== null) panel = { view: signedOutView, inert: false };
  else if (signedIn && state.resumePending && state.signedOutSeen) panel = { view: resumeView, inert: true };
  return {
    signedIn,
    signedOutView,
    onboarding,
    sheetOpen: state.questionsOpen && !state.guided,
    shellReady: ready,
    step,
    watchQuestions:
      signedIn && !onboarding && !state.questionsOpen && !state.resumePending && state.page === "status",
    splash: !signedIn || state.firstRun === null || state.resumePending,
    panel,
  };
}

export type RootAction =
  | { type: "auth"; feed: AuthFeed }
  | { type: "version"; version: string | null }
  /** The first answer of `game_chosen_folders`; undefined when the read failed. */
  | { type: "chosenFolders"; answer: readonly string[] | null | undefined }
  | { type: "openQuestions"; focused: Element | null }
  /** An answer of the questions gate's read. */
  | { type: "gateRead"; view: InstallsView; focused: Element | null }
  /** Step 2's read of `game_chosen_folders`; undefined when it failed. */
  | { type: "findDone"; answer: readonly string[] | null | undefined }
  /** Step 3's read of `sync_installs` (null when it failed) and the click taken when it ended. */
  | { type: "addonDone"; view: InstallsView | null; point: Point | null }
  /** The read after a sign-in that interrupted step 4 (null when it failed). */
  | { type: "resumeRead"; view: InstallsView | null }
  | { type: "questionsDone"; open: readonly Question[] }
  | { type: "leaving"; leaving: Leaving | null }
  | { type: "sheetClosed" }
  | { type: "navigate"; page: Page }
  | { type: "chooseFolders" }
  | { type: "askAbout"; installId: string }
  | { type: "askedFor" };

function openQuestions(state: RootState, focused: Element | null): RootState {
  if (state.questionsOpen) return state;
  return {
    ...state,
    focusBeforeSheet: focused,
    left: null,
    leaving: null,
    sheetKey: state.sheetKey + 1,
    questionsOpen: true,
  };
}

function change(state: RootState, action: RootAction): RootState {
  switch (action.type) {
    case "auth":
      return { ...state, auth: action.feed };
    case "version":
      return { ...state, version: action.version };
    case "chosenFolders":
      if (action.answer === undefined) return { ...state, firstRun: false };
      return action.answer === null
        ? { ...state, firstRun: true, guided: true }
        : { ...state, firstRun: false, guided: false };
    case "openQuestions":
      return openQuestions(state, action.focused);
    case "gateRead":
      return asksQuestions(action.view, state.skipped) ? openQuestions(state, action.focused) : state;
    case "findDone":
      if (action.answer === undefined) return { ...state, firstRun: false };
      return { ...state, addonStepDue: hasFolders(action.answer), firstRun: false };
    case "addonDone":
      if (action.view !== null && asksQuestions(action.view, state.skipped))
        return { ...state, stepFourFrom: action.point, questionsOpen: true, addonStepDue: false };
      return { ...state, addonStepDue: false };
    case "resumeRead":
      if (action.view !== null && asksQuestions(action.view, null))
        return { ...state, questionsOpen: true, resumePending: false };
      return { ...state, resumePending: false };
    case "questionsDone": {
      const skipped = copyQuestionIds(action.open);
      return {
        ...state,
        skipped,
        left: skipped,
        navigated: false,
        questionsOpen: false,
        stepFourFrom: null,
        guided: false,
      };
    }
    case "leaving":
      return { ...state, leaving: action.leaving };
    case "sheetClosed":
      return { ...state, focusBeforeSheet: null, leaving: null, sheetClosings: state.sheetClosings + 1 };
    case "navigate":
      return {
        ...state,
        navigated: true,
        toWowPanel: false,
        askFor: action.page === "status" ? state.askFor : null,
        page: action.page,
      };
    case "chooseFolders":
      return { ...state, navigated: true, toWowPanel: true, askFor: null, page: "settings" };
    case "askAbout":
      return { ...state, navigated: true, toWowPanel: false, askFor: action.installId, page: "status" };
    case "askedFor":
      return { ...state, askFor: null };
  }
}

// What holds whenever the player is not signed in, whatever arrived since:
// no questions open, the Status page next, and step 4 remembered for later.
function whileSignedOut(state: RootState): RootState {
  return {
    ...state,
    skipped: null,
    page: "status",
    askFor: null,
    navigated: false,
    resumePending: state.resumePending || (state.questionsOpen && state.guided),
    questionsOpen: false,
    leaving: null,
    left: null,
    stepFourFrom: null,
  };
}

/** Applies one change, then the rules that hold at all times. */
export function rootReducer(state: RootState, action: RootAction): RootState {
  let next = change(state, action);
  if (signedOutViewOf(next.auth) !== null && !next.signedOutSeen) next = { ...next, signedOutSeen: true };
  if (!isSignedIn(next.auth)) next = whileSignedOut(next);
  // First-run mode ends once the pages show to a signed-in player.
  else if (next.guided && shellReady(next)) next = { ...next, guided: false };
  return next;
}
