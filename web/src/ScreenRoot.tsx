import { useEffect, useLayoutEffect, useReducer, useRef, type ReactNode } from "react";

import { AddonStep } from "./addon/AddonStep";
import { AppBar } from "./AppBar";
import { logoUrl } from "./assets/logos";
import { subscribeAuthView } from "./auth/feed";
import { SignInPanel } from "./auth/SignInPanel";
import { listenAuthChanged, readAuthState } from "./auth/views";
import { listenTo, readAppVersion, stopListening } from "./bridge";
import { FindStep } from "./game/FindStep";
import { flavorLabel } from "./game/flavor";
import { GoneFolderChooser } from "./game/GoneFolderChooser";
import { readChosenFolders } from "./game/views";
import { guardMultiClicks, trackClickPoint, type Point } from "./lib/press";
import { derive, initialRootState, rootReducer, type Derived, type Page, type RootAction } from "./root";
import { loadThisCopy } from "./settings";
import { SettingsPage } from "./SettingsPage";
import { StepIndicator } from "./StepIndicator";
import { AccountsQuestions } from "./sync/AccountsQuestions";
import { claimStore } from "./sync/characters";
import { asksQuestions, yoursAfterCopy } from "./sync/installs";
import { STATUS_HEADING_ID } from "./sync/status";
import { StatusPage } from "./sync/StatusPage";
import { readInstalls, SYNC_CHANGED, type InstallsView } from "./sync/views";
import { FAILED, PRODUCT } from "./texts";
import { Sheet, SheetContent } from "./ui";
import { UpdateNotice } from "./update";

const AUTH_SOURCE = { read: readAuthState, listen: listenAuthChanged };

const focused = () => document.activeElement;

/**
 * The questions gate: while `watch` holds, reads the installs and hands each
 * answer on, at once and again on every "sync-changed". It follows first and
 * reads once the following stands, so that no change slips in between
 * unheard. Answers that arrive after the gate stopped are handed on too.
 */
export function useQuestionsGate(watch: boolean, onView: (view: InstallsView) => void): void {
  const latest = useRef(onView);
  latest.current = onView;
  useEffect(() => {
    if (!watch) return;
    let watching = true;
    const check = () => {
      readInstalls().then(
        (view) => latest.current(view),
        () => {},
      );
    };
    const following = listenTo(SYNC_CHANGED, () => {
      if (watching) check();
    });
    // A refused following leaves the gate to this first check.
    const first = () => {
      if (watching) check();
    };
    following.then(first, first);
    return () => {
      watching = false;
      stopListening(following);
    };
  }, [watch]);
}

/**
 * Decides everything the window shows: the splash with the sign-in, the
 * first-run steps, or the header over the Status or Settings page with the
 * account questions in a sheet when they are due.
 */
export function ScreenRoot() {
  const [state, dispatch] = useReducer(rootReducer, initialRootState);
  const derived = derive(state);
  const { signedIn, step, watchQuestions } = derived;
  // Where the last single click landed; null after a click from the keyboard.
  const lastClick = useRef<Point | null>(null);
  const latest = useRef(state);
  latest.current = state;

  useEffect(() => {
    const unfollow = subscribeAuthView(AUTH_SOURCE, (feed) => dispatch({ type: "auth", feed }));
    const unguard = guardMultiClicks(window);
    const untrack = trackClickPoint(window, (point) => (lastClick.current = point));
    readAppVersion().then(
      (version) => dispatch({ type: "version", version }),
      () => dispatch({ type: "version", version: null }),
    );
    readChosenFolders().then(
      (answer) => dispatch({ type: "chosenFolders", answer }),
      () => dispatch({ type: "chosenFolders", answer: undefined }),
    );
    // The home folder shortens every path shown; without it they show whole.
    void loadThisCopy();
    return () => {
      unfollow();
      unguard();
      untrack();
    };
  }, []);

  // Nothing of a signed-out player's claims stays on the screens.
  useEffect(() => {
    if (!signedIn) claimStore.clear();
  }, [signedIn]);

  useQuestionsGate(watchQuestions, (view) => dispatch({ type: "gateRead", view, focused: focused() }));

  // A new sign-in after one that ended during step 4: step 4 comes back when
  // questions are still due.
  const resuming = signedIn && state.resumePending;
  useEffect(() => {
    if (!resuming) return;
    readInstalls().then(
      (view) => dispatch({ type: "resumeRead", view }),
      () => dispatch({ type: "resumeRead", view: null }),
    );
  }, [resuming]);

  useLayoutEffect(() => {
    if (step !== null) window.scrollTo({ top: 0, behavior: "instant" });
  }, [step]);

  const findDone = () => {
    readChosenFolders().then(
      (answer) => dispatch({ type: "findDone", answer }),
      () => dispatch({ type: "findDone", answer: undefined }),
    );
  };

  const addonDone = () => {
    const point = lastClick.current;
    readInstalls().then(
      (view) => dispatch({ type: "addonDone", view, point }),
      () => dispatch({ type: "addonDone", view: null, point }),
    );
  };

  // The sheet hands the focus back itself once it has closed: to what had it
  // when the sheet opened, else the Status page's heading.
  const sheetClosed = () => {
    const before = latest.current.focusBeforeSheet;
    const target =
      before instanceof HTMLElement && before.isConnected && before.closest("[inert]") === null
        ? before
        : document.getElementById(STATUS_HEADING_ID);
    target?.focus({ preventScroll: true });
    dispatch({ type: "sheetClosed" });
  };

  const send = (action: RootAction) => () => dispatch(action);
  const navigate = (page: Page) => dispatch({ type: "navigate", page });

  if (derived.splash) {
    return (
      <Splash panel={derived.panel} failed={state.auth === "failed"} guided={state.guided}>
        <UpdateNotice placement="window" />
      </Splash>
    );
  }

  const auth = state.auth;
  const displayName = typeof auth !== "string" && auth.status === "signedIn" ? auth.displayName : null;
  const asks = (view: InstallsView) => asksQuestions(view, state.skipped);

  let block: ReactNode;
  if (step === 2) {
    block = (
      <StepBlock key="step-2" step={2}>
        <FindStep onDone={findDone} />
      </StepBlock>
    );
  } else if (step === 3) {
    block = (
      <StepBlock key="step-3" step={3}>
        <AddonStep
          onDone={addonDone}
          whenGone={(folder, onChanged) => <GoneFolderChooser goneFolder={folder} onChanged={onChanged} />}
          gameName={flavorLabel}
        />
      </StepBlock>
    );
  } else if (step === 4) {
    block = (
      <StepBlock key="step-4" step={4}>
        <AccountsQuestions onDone={(open) => dispatch({ type: "questionsDone", open })} from={state.stepFourFrom} />
      </StepBlock>
    );
  } else if (state.page === "settings") {
    block = (
      <SettingsPage
        key="settings"
        focusHeading={!state.navigated}
        atWow={state.toWowPanel}
        asksWhetherYours={(view) => yoursAfterCopy(view, state.skipped)}
        onAsk={(installId) => dispatch({ type: "askAbout", installId })}
      />
    );
  } else {
    block = (
      <StatusPage
        key="status"
        version={state.version}
        focusHeading={!state.navigated}
        onAsk={() => dispatch({ type: "openQuestions", focused: focused() })}
        onChooseFolders={send({ type: "chooseFolders" })}
        sheetGone={state.sheetClosings}
        asking={derived.sheetOpen || state.leaving !== null}
        leaving={state.leaving}
        left={state.left}
        asks={asks}
        askFor={state.askFor}
        onAskedFor={send({ type: "askedFor" })}
      />
    );
  }

  return (
    <div data-slot="shell" className="@container/window flex min-h-screen flex-col">
      <AppBar displayName={displayName} places={derived.shellReady ? { at: state.page, go: navigate } : null} />
      <main className="mx-auto grid w-full max-w-[42rem] content-start gap-6 px-4 pt-6 pb-8 sm:px-6">{block}</main>
      <Sheet open={derived.sheetOpen}>
        <SheetContent
          onOpenAutoFocus={(event) => event.preventDefault()}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            sheetClosed();
          }}
        >
          <AccountsQuestions
            key={state.sheetKey}
            inSheet
            onDone={(open) => dispatch({ type: "questionsDone", open })}
            onLeaving={(leaving) => dispatch({ type: "leaving", leaving })}
          />
        </SheetContent>
      </Sheet>
    </div>
  );
}

/** A first-run step in its panel, under its indicator. */
function StepBlock({ step, children }: { step: number; children: ReactNode }) {
  return (
    <div data-step={step} className="panel gold-rule grid gap-1 p-5 sm:p-7">
      <StepIndicator step={step} />
      {children}
    </div>
  );
}

// The splash is the first thing the window paints, so its render stays clear
// of the class-merge helper: that helper builds its tables on its first call,
// tens of milliseconds of script before the logo can be drawn. These classes
// never set the same property twice, so joined as they are they read as the
// merge would make them.
const SPLASH_COLUMN = "relative flex min-h-screen flex-col items-center gap-6 p-8";
export const SPLASH_WITH_PANEL = `${SPLASH_COLUMN} justify-start pt-[max(3.5rem,calc(50vh-10rem))]`;
export const SPLASH_ALONE = `${SPLASH_COLUMN} justify-center`;

/** The logo, and under it the sign-in panel or the words of a failure; the update notice at the top right. */
function Splash({
  panel,
  failed,
  guided,
  children,
}: {
  panel: Derived["panel"];
  failed: boolean;
  guided: boolean;
  /** What stands in the band along the top. */
  children: ReactNode;
}) {
  const withPanel = panel !== null && !failed;
  return (
    <div
      data-slot="splash"
      className={withPanel ? SPLASH_WITH_PANEL : SPLASH_ALONE}
    >
      <div className="@container/band pointer-events-none absolute inset-x-0 top-2">
        <div className="flex justify-end px-4 @min-[40rem]/band:px-6 *:pointer-events-auto">{children}</div>
      </div>
      {/* In forced-colour mode the logo keeps its own colours on a plate of the page's background. */}
      <h1 className="forced-colors:rounded-panel forced-colors:bg-background forced-colors:p-4 forced-colors:forced-color-adjust-none">
        <img
          src={logoUrl}
          alt={PRODUCT}
          width={224}
          height={188}
          className={withPanel ? "h-[min(8rem,20vh)] w-auto" : "h-[min(11.75rem,40vh)] w-auto"}
        />
      </h1>
      {failed && <p className="text-sm">{FAILED}</p>}
      {withPanel && (
        <div
          inert={panel.inert}
          className="panel gold-rule grid w-full max-w-[24rem] justify-items-center gap-1 p-7"
        >
          {guided && <StepIndicator step={1} />}
          <SignInPanel view={panel.view} />
        </div>
      )}
    </div>
  );
}
