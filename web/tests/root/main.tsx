// The screen root over the fake native side, for the browser tests only; it
// is not part of the program's build. "?case=" picks what the fake answers
// and "?update=" an update whose notice carries that badge; the tests reach
// the fake as window.fakeShell, the sign-in as window.fakeSignIn, the
// installs as window.fakeInstalls, change the update with window.setUpdate, and
// hold a command's answers with window.hold until window.release.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import type { FakeSignIn } from "../auth/fixtures";
import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { ScreenRoot } from "../../src/ScreenRoot";
import type { UpdateView } from "../../src/update";
import type { FakeInstalls } from "../sync/fixtures";
import { updateAt } from "../update/fixtures";
import { answerRoot, FOUND, ONE_DUE, type RootSetUp } from "./fixtures";

declare global {
  interface Window {
    fakeShell: FakeTransport;
    fakeSignIn: FakeSignIn;
    fakeInstalls: FakeInstalls;
    /** The application's update changes as the update thread would change it; the screens are told. */
    setUpdate: (view: UpdateView) => void;
    /** Holds the answers of "sync_installs" or "game_find" until released. */
    hold: (cmd: "sync_installs" | "game_find") => void;
    /** Answers the held calls as the fake stands now, and every later call. */
    release: (cmd: "sync_installs" | "game_find") => void;
  }
}

const cases: Record<string, RootSetUp> = {
  // A kept sign-in on a first run.
  firstRun: { chosen: null },
  // Signed out on a first run, with an account to ask about: step 1, and
  // every step after it.
  signedOut: { auth: { status: "signedOut", notice: null }, chosen: null, installs: ONE_DUE },
  pages: {},
  due: { installs: ONE_DUE },
  // Nothing chosen after a first run: the Status page leads to the folders.
  noFolder: { chosen: [] },
};

const params = new URLSearchParams(location.search);
const which = params.get("case") ?? "pages";
const shell = new FakeTransport();
window.fakeShell = shell;
const update = params.get("update");
const native = answerRoot(shell, {
  ...cases[which],
  update: update === "waiting" ? updateAt("offered") : update === "needsYou" ? updateAt("offered", { failed: true }) : undefined,
});
window.fakeSignIn = native.signIn;
window.fakeInstalls = native.installs;
if (which === "failed") shell.fail("auth_state", "the sign-in cannot be read");
if (which === "loading") shell.answerWith("auth_state", () => new Promise(() => {}));
window.setUpdate = (view) => native.update.change(view);
const answers = { sync_installs: () => structuredClone(native.installs.view), game_find: () => FOUND };
const held = new Map<string, ((value: unknown) => void)[]>();
window.hold = (cmd) => {
  const waiting: ((value: unknown) => void)[] = [];
  held.set(cmd, waiting);
  shell.answerWith(cmd, () => new Promise((resolve) => waiting.push(resolve)));
};
window.release = (cmd) => {
  shell.answerWith(cmd, answers[cmd]);
  for (const resolve of held.get(cmd) ?? []) resolve(answers[cmd]());
  held.delete(cmd);
};
setTransport(shell);

createRoot(document.getElementById("root")!).render(<ScreenRoot />);
