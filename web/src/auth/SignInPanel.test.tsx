import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeSignIn } from "../../tests/auth/fixtures";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { useAuthView } from "./feed";
import { SignInPanel } from "./SignInPanel";
import type { AuthNotice } from "./views";

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

let shell: FakeTransport;
beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// The root's part: the panel for every view that is not signed in.
function Splash() {
  const value = useAuthView();
  if (typeof value === "string" || value.status === "signedIn") return <p>{String(value)}</p>;
  return <SignInPanel view={value} />;
}

async function showSplash() {
  const native = new FakeSignIn(shell);
  render(<Splash />);
  await flush();
  return native;
}

const button = (name: string) => screen.getByRole("button", { name });
const statusLine = () => {
  const line = screen.getByRole("status");
  return [line.textContent, line.querySelector("[data-state]")?.getAttribute("data-state") ?? null];
};
// A click from the keyboard (Enter or Space) has no click count; a mouse's has.
const keyClick = (name: string) => act(() => void fireEvent.click(button(name), { detail: 0 }));
const mouseClick = (name: string) => act(() => void fireEvent.click(button(name), { detail: 1 }));

describe("the panel's look", () => {
  test.each<[AuthNotice | null, string, string | null]>([
    ["cancelled", "Sign-in was cancelled.", "off"],
    ["timedOut", "Sign-in timed out.", "off"],
    ["failed", "Sign-in failed.", "needsYou"],
    ["unreachable", "Couldn't reach Tessary.", "needsYou"],
    ["sessionEnded", "You were signed out.", "needsYou"],
    ["signInEnded", "You were signed out.", "needsYou"],
    [null, "", null],
  ])("signed out with the notice %s: %j, mark %s", (notice, text, mark) => {
    render(<SignInPanel view={{ number: 1, status: "signedOut", notice }} />);
    expect(screen.getByRole("region", { name: "Sign in to Tessary" })).toBeTruthy();
    const signIn = button("Sign in with your browser");
    expect([signIn.getAttribute("data-variant"), signIn.getAttribute("data-size")]).toEqual(["default", "main"]);
    expect(statusLine()).toEqual([text, mark]);
  });

  test("signing in: the waiting line with its spinner, Cancel, and no line", () => {
    render(<SignInPanel view={{ number: 2, status: "signingIn" }} />);
    expect(screen.getByText("Finish in your browser…").querySelector('[data-slot="spinner"]')).toBeTruthy();
    const cancel = button("Cancel");
    expect([cancel.getAttribute("data-variant"), cancel.getAttribute("data-size")]).toEqual(["outline", "main"]);
    expect(screen.queryByRole("button", { name: "Sign in with your browser" })).toBeNull();
    expect(statusLine()).toEqual(["", null]);
  });

  test("a sign-in that could not be kept for want of a keyring says why under its notice", () => {
    render(<SignInPanel view={{ number: 3, status: "signedOut", notice: "failed", reason: "noKeyring" }} />);
    expect(statusLine()).toEqual(["Sign-in failed.", "needsYou"]);
    const reason = document.querySelector('[data-slot="sign-in-reason"]');
    expect(reason?.textContent).toBe("Tessary keeps your sign-in in the system keyring, and none is available.");
    cleanup();
    render(<SignInPanel view={{ number: 4, status: "signedOut", notice: "failed" }} />);
    expect(document.querySelector('[data-slot="sign-in-reason"]')).toBeNull();
  });

  test("the heading takes the focus when the panel is first shown", () => {
    render(<SignInPanel view={{ number: 1, status: "signedOut", notice: null }} />);
    expect(document.activeElement!.id).toBe("sign-in-heading");
  });
});

describe("actions", () => {
  test("a rejected command says so over the notice, until the next action", async () => {
    const native = await showSplash();
    native.change({ status: "signedOut", notice: "timedOut" });
    await flush();
    shell.fail("auth_sign_in", "busy");
    await mouseClick("Sign in with your browser");
    await flush();
    expect(statusLine()).toEqual(["Something went wrong.", "needsYou"]);
    shell.answerWith("auth_sign_in", () => new Promise(() => {}));
    await mouseClick("Sign in with your browser");
    expect(statusLine()).toEqual(["Sign-in timed out.", "off"]);
  });

  test("Enter on sign-in shows the waiting line with the focus on Cancel; the attempt's end brings the button back, focused", async () => {
    await showSplash();
    await keyClick("Sign in with your browser");
    await flush();
    expect(shell.argsOf("auth_sign_in")).toEqual([{}]);
    expect(screen.getByText("Finish in your browser…")).toBeTruthy();
    expect(document.activeElement).toBe(button("Cancel"));
    await mouseClick("Cancel");
    await flush();
    expect(document.activeElement).toBe(button("Sign in with your browser"));
    expect(statusLine()).toEqual(["Sign-in was cancelled.", "off"]);
  });

  test.each([
    ["a key at the switch cancels nothing", 0, 0, false],
    ["a key 499 ms after the switch cancels nothing", 0, 499, false],
    ["a key 500 ms after the switch cancels", 0, 500, true],
    ["a mouse click at the switch cancels", 1, 0, true],
  ])("on Cancel, %s", async (_, detail, after, cancels) => {
    await showSplash();
    await keyClick("Sign in with your browser");
    await flush();
    await act(async () => void (await vi.advanceTimersByTimeAsync(after)));
    await act(() => void fireEvent.click(button("Cancel"), { detail }));
    await flush();
    expect(shell.argsOf("auth_cancel_sign_in")).toHaveLength(cancels ? 1 : 0);
    expect(screen.queryByText("Finish in your browser…") === null).toBe(cancels);
  });

  test("a switch the player did not cause leaves the focus where it was, and keys count at once", async () => {
    const native = await showSplash();
    expect(document.activeElement!.id).toBe("sign-in-heading");
    native.change({ status: "signingIn" });
    await flush();
    expect(document.activeElement!.id).toBe("sign-in-heading");
    await keyClick("Cancel");
    await flush();
    expect(shell.argsOf("auth_cancel_sign_in")).toEqual([{}]);
  });
});
