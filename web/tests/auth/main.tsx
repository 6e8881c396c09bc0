// A page of the sign-in screens over the fake native side, for the browser
// tests only; it is not part of the program's build. "?screen=" picks the
// piece ("panel", "resume", "menu"), "?notice=" why the player is signed out
// at first, "?name=" the member's name in the menu; the tests reach the fake
// as window.fakeShell.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import type { AuthNotice } from "../../src/auth";
import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { AuthPage } from "./AuthPage";
import { FakeSignIn } from "./fixtures";

declare global {
  interface Window {
    fakeShell: FakeTransport;
  }
}

const params = new URLSearchParams(location.search);
const shell = new FakeTransport();
window.fakeShell = shell;
new FakeSignIn(shell, { status: "signedOut", notice: (params.get("notice") as AuthNotice | null) ?? null });
shell.answerWith(
  "auth_sign_out",
  () => new Promise((resolve) => setTimeout(() => resolve({ status: "signedOut", notice: null }), 50)),
);
setTransport(shell);

createRoot(document.getElementById("root")!).render(
  <AuthPage screen={params.get("screen") ?? "panel"} name={params.get("name")} />,
);
