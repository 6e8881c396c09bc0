// The screen root over the fake native side, for the browser tests only; it
// is not part of the program's build. "?case=" picks what the fake answers;
// the tests reach the fake as window.fakeShell, the sign-in as
// window.fakeSignIn and the update stand-ins through window.setUpdate.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import type { FakeSignIn } from "../auth/fixtures";
import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { ScreenRoot } from "../../src/ScreenRoot";
import { setStandInNotice, type NoticeStandIn } from "../../src/update";
import type { FakeInstalls } from "../sync/fixtures";
import { answerRoot, ONE_DUE, type RootSetUp } from "./fixtures";

declare global {
  interface Window {
    fakeShell: FakeTransport;
    fakeSignIn: FakeSignIn;
    fakeInstalls: FakeInstalls;
    /** Shows an update notice through the update stand-ins, or none. */
    setUpdate: (notice: NoticeStandIn | null) => void;
  }
}

const cases: Record<string, RootSetUp> = {
  // A kept sign-in on a first run.
  firstRun: { chosen: null },
  // Signed out on a first run: step 1.
  signedOut: { auth: { status: "signedOut", notice: null }, chosen: null },
  pages: {},
  due: { installs: ONE_DUE },
};

const params = new URLSearchParams(location.search);
const which = params.get("case") ?? "pages";
const shell = new FakeTransport();
window.fakeShell = shell;
const native = answerRoot(shell, cases[which] ?? {});
window.fakeSignIn = native.signIn;
window.fakeInstalls = native.installs;
if (which === "failed") shell.fail("auth_state", "the sign-in cannot be read");
if (which === "loading") shell.answerWith("auth_state", () => new Promise(() => {}));
window.setUpdate = setStandInNotice;
const update = params.get("update");
if (update === "waiting" || update === "needsYou")
  setStandInNotice({ badge: update, line: "Tessary 1.1.0 is available." });
setTransport(shell);

createRoot(document.getElementById("root")!).render(<ScreenRoot />);
