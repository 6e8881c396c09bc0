import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls, type HeldCall } from "../tests/calls";
import { answerRoot, NOTHING_DUE, ONE_DUE, type RootSetUp } from "../tests/root/fixtures";
import { setTransport } from "./bridge";
import { LISTEN_COMMAND, UNLISTEN_COMMAND, VERSION_COMMAND } from "./bridge/bridge";
import { FakeTransport } from "./bridge/fake";
import { mergeClasses } from "./lib/classes";
import { ScreenRoot, SPLASH_ALONE, SPLASH_WITH_PANEL, useQuestionsGate } from "./ScreenRoot";
import { claimStore } from "./sync/characters";
import type { InstallsView } from "./sync/views";

let shell: FakeTransport;

beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function mount(setUp: RootSetUp = {}) {
  const native = answerRoot(shell, setUp);
  render(<ScreenRoot />);
  return native;
}

const stepText = (step: number) => `Step ${step} of 4`;
const statusHeading = () => waitFor(() => expect(document.getElementById("status-heading")).not.toBeNull());
const signInHeading = () => screen.queryByRole("heading", { name: "Sign in to Tessary" });
const sheet = () => screen.queryByRole("dialog");
const calls = (cmd: string) => shell.argsOf(cmd).length;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

/** A single mouse click as the browser delivers it, at a point of the window. */
function press(target: Element, x: number, y: number) {
  const at = { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y };
  fireEvent(target, new PointerEvent("pointerdown", { ...at, pointerType: "mouse" }));
  fireEvent(target, new MouseEvent("mousedown", { ...at, detail: 1 }));
  fireEvent(target, new PointerEvent("pointerup", { ...at, pointerType: "mouse" }));
  fireEvent(target, new MouseEvent("mouseup", { ...at, detail: 1 }));
  fireEvent(target, new MouseEvent("click", { ...at, detail: 1 }));
}

const nextButton = async () => {
  const next = await screen.findByRole("button", { name: "Next" });
  await waitFor(() => expect(next.getAttribute("aria-disabled")).not.toBe("true"));
  return next;
};

/** Step 3's Next, once step 3 shows: over folders with nothing to install it moves on at once. */
const stepThreeNext = async () => {
  await screen.findByText(stepText(3));
  return screen.getByRole("button", { name: "Next" });
};

test("the splash shows the logo as the page's level-one heading", () => {
  render(<ScreenRoot />);
  const heading = screen.getByRole("heading", { level: 1 });
  const logo = screen.getByRole("img", { name: "Tessary" });
  expect(heading.contains(logo)).toBe(true);
  expect(logo.getAttribute("width")).toBe("224");
  expect(logo.getAttribute("height")).toBe("188");
  expect(logo.getAttribute("src")).toMatch(/tessary-logo.*\.svg$/);
});

// The splash joins its classes without the merge helper; a class added there
// that overrides another would silently stand beside it.
test.each([
  ["alone", SPLASH_ALONE],
  ["with the panel", SPLASH_WITH_PANEL],
])("the splash's classes %s are what the class merge makes of them", (_, classes) => {
  expect(mergeClasses(classes)).toBe(classes);
});

test("at mount it follows the sign-in before reading it, then asks the version and the chosen folders together", async () => {
  mount();
  await statusHeading();
  // The splash's update notice follows its own event.
  const update = (call: { cmd: string; args: Record<string, unknown> }) =>
    call.cmd === "settings_update" || call.args.event === "update-changed";
  expect(shell.calls.filter((call) => !update(call)).slice(0, 4)).toEqual([
    { cmd: LISTEN_COMMAND, args: { event: "auth-changed" } },
    { cmd: "auth_state", args: {} },
    { cmd: VERSION_COMMAND, args: {} },
    { cmd: "game_chosen_folders", args: {} },
  ]);
});

describe("where a start leads", () => {
  test("a kept sign-in resumed on a first run shows step 2 of 4 first, never step 1", async () => {
    const scrolled = vi.spyOn(window, "scrollTo");
    mount({ chosen: null });
    expect(await screen.findByText(stepText(2))).toBeTruthy();
    expect(screen.queryByText(stepText(1))).toBeNull();
    expect(signInHeading()).toBeNull();
    expect(scrolled).toHaveBeenCalledWith({ top: 0, behavior: "instant" });
    // No tabs while the steps show.
    expect(screen.queryByRole("button", { name: "Status" })).toBeNull();
  });

  test.each([
    { name: "an empty list", fail: false, chosen: [] },
    { name: "a failed read", fail: true, chosen: null },
  ])("$name of the chosen folders is no first run: the pages", async ({ fail, chosen }) => {
    if (fail) shell.fail("game_chosen_folders", "config.json could not be read");
    answerRoot(shell, { chosen });
    if (fail) shell.fail("game_chosen_folders", "config.json could not be read");
    render(<ScreenRoot />);
    await statusHeading();
    expect(screen.queryByText(/^Step \d of 4$/)).toBeNull();
    expect(screen.getByRole("button", { name: "Settings" })).toBeTruthy();
  });

  test("signed out on a first run: step 1's indicator above the sign-in panel", async () => {
    mount({ chosen: null, auth: { status: "signedOut", notice: null } });
    expect(await screen.findByText(stepText(1))).toBeTruthy();
    expect(signInHeading()).toBeTruthy();
  });

  test("a failed first read of the sign-in says so, without a panel, until the next view arrives", async () => {
    const native = answerRoot(shell);
    shell.fail("auth_state", "the sign-in cannot be read");
    render(<ScreenRoot />);
    expect(await screen.findByText("Something went wrong.")).toBeTruthy();
    expect(signInHeading()).toBeNull();
    act(() => native.signIn.change({ status: "signedOut", notice: null }));
    expect(screen.queryByText("Something went wrong.")).toBeNull();
    expect(signInHeading()).toBeTruthy();
  });

  test.each([
    { name: "answered", fails: false, shown: true },
    { name: "failed", fails: true, shown: false },
  ])("the version call $name: the Status page shows the version: $shown", async ({ fails, shown }) => {
    if (fails) shell.fail(VERSION_COMMAND, "no version");
    mount();
    await statusHeading();
    await settle();
    expect(screen.queryByText(/1\.0\.2/) !== null).toBe(shown);
  });
});

describe("the first-run steps", () => {
  test("step 2 ending with no folder chosen leads to the Status page, with due questions in the sheet", async () => {
    mount({ chosen: null, installs: ONE_DUE });
    fireEvent.click(await screen.findByRole("button", { name: "Skip" }));
    await statusHeading();
    await waitFor(() => expect(sheet()).not.toBeNull());
    expect(within(sheet()!).getByRole("heading", { name: "Your WoW accounts" })).toBeTruthy();
    expect(screen.queryByText(/^Step \d of 4$/)).toBeNull();
  });

  test.each([
    { name: "nothing due: the Status page", installs: NOTHING_DUE, next: null },
    { name: "questions due: step 4", installs: ONE_DUE, next: 4 },
  ])("step 3 shows until its read ends; $name", async ({ installs, next }) => {
    mount({ chosen: null, installs });
    const held = holdCalls(shell, "sync_installs");
    fireEvent.click(await nextButton());
    fireEvent.click(await stepThreeNext());
    expect(screen.getByText(stepText(3))).toBeTruthy();
    await waitFor(() => expect(held).toHaveLength(1));
    act(() => held[0]!.answer(structuredClone(installs)));
    if (next === null) {
      await statusHeading();
      expect(screen.queryByText(/^Step \d of 4$/)).toBeNull();
    } else {
      expect(await screen.findByText(stepText(4))).toBeTruthy();
      expect(sheet()).toBeNull();
    }
  });

  test.each([
    { name: "a mouse click on Next: a click at the same spot in step 4 is dropped", keyboard: false, answered: false },
    { name: "Next from the keyboard: the same click is taken", keyboard: true, answered: true },
  ])("step 4 gets the last click's point; $name", async ({ keyboard, answered }) => {
    mount({ chosen: null, installs: ONE_DUE });
    fireEvent.click(await nextButton());
    const next = await stepThreeNext();
    if (keyboard) fireEvent.click(next, { detail: 0 });
    else press(next, 120, 300);
    expect(await screen.findByText(stepText(4))).toBeTruthy();
    press(await screen.findByRole("button", { name: "Yes, upload it" }), 121, 301);
    await settle();
    expect(calls("sync_answer")).toBe(answered ? 1 : 0);
  });

  test("a double click on Next chooses the folders once", async () => {
    mount({ chosen: null });
    const next = await nextButton();
    press(next, 50, 50);
    fireEvent(next, new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail: 2 }));
    fireEvent(next, new MouseEvent("click", { bubbles: true, cancelable: true, detail: 2 }));
    await screen.findByText(stepText(3));
    expect(calls("game_choose_folders")).toBe(1);
  });
});

describe("signing out during the steps", () => {
  const signOut = (native: ReturnType<typeof mount>) =>
    act(() => native.signIn.change({ status: "signedOut", notice: "sessionEnded" }));
  const signIn = (native: ReturnType<typeof mount>) =>
    act(() => native.signIn.change({ status: "signedIn", displayName: "Ada" }));

  test("in step 2: step 1's panel, then step 2 again", async () => {
    const native = mount({ chosen: null });
    await screen.findByText(stepText(2));
    signOut(native);
    expect(screen.getByText(stepText(1))).toBeTruthy();
    expect(signInHeading()).toBeTruthy();
    signIn(native);
    expect(await screen.findByText(stepText(2))).toBeTruthy();
  });

  test("in step 3: step 3 again after signing in", async () => {
    const native = mount({ chosen: null });
    const held = holdCalls(shell, "sync_installs");
    fireEvent.click(await nextButton());
    await screen.findByText(stepText(3));
    signOut(native);
    expect(screen.getByText(stepText(1))).toBeTruthy();
    signIn(native);
    expect(await screen.findByText(stepText(3))).toBeTruthy();
    held.forEach((call) => call.answer(structuredClone(NOTHING_DUE)));
  });

  test.each([
    { name: "still due: step 4 returns", view: ONE_DUE, back: true },
    { name: "nothing due: the Status page", view: NOTHING_DUE, back: false },
  ])("in step 4: step 1's panel, the inert panel until the installs are read; $name", async ({ view, back }) => {
    const native = mount({ chosen: null, installs: ONE_DUE });
    fireEvent.click(await nextButton());
    fireEvent.click(await stepThreeNext());
    await screen.findByText(stepText(4));
    signOut(native);
    expect(screen.getByText(stepText(1))).toBeTruthy();
    expect(signInHeading()!.closest("[inert]")).toBeNull();

    const held = holdCalls(shell, "sync_installs");
    signIn(native);
    await waitFor(() => expect(held).toHaveLength(1));
    expect(signInHeading()!.closest("[inert]")).not.toBeNull();
    expect(screen.queryByText(stepText(4))).toBeNull();

    shell.answerWith("sync_installs", () => structuredClone(view));
    act(() => held[0]!.answer(structuredClone(view)));
    if (back) expect(await screen.findByText(stepText(4))).toBeTruthy();
    else await statusHeading();
    expect(signInHeading()).toBeNull();
  });

  test("while signed out the claims are forgotten", async () => {
    const cleared = vi.spyOn(claimStore, "clear");
    const native = mount();
    await statusHeading();
    const before = cleared.mock.calls.length;
    expect(before).toBeGreaterThan(0);
    signOut(native);
    expect(cleared.mock.calls.length).toBe(before + 1);
  });
});

describe("the questions on the pages", () => {
  test("two answers of the gate arriving one after the other open the questions once", async () => {
    const native = mount();
    await statusHeading();
    await settle();
    const held = holdCalls(shell, "sync_installs");
    act(() => shell.emit("sync-changed"));
    act(() => shell.emit("sync-changed"));
    // The gate's two reads and the Status page's two.
    await waitFor(() => expect(held).toHaveLength(4));
    const listensBefore = shell.argsOf(LISTEN_COMMAND).length;
    native.installs.view = ONE_DUE;
    shell.answerWith("sync_installs", () => structuredClone(ONE_DUE));
    for (const call of held) {
      act(() => call.answer(structuredClone(ONE_DUE)));
      await settle();
    }
    expect(sheet()).not.toBeNull();
    // One set of questions, following "sync-changed" once.
    const listens = shell.argsOf(LISTEN_COMMAND).slice(listensBefore);
    expect(listens.filter((args) => args.event === "sync-changed")).toHaveLength(1);
  });

  test("on the Settings page no questions open; back on the Status page the gate asks at once", async () => {
    const native = mount();
    await statusHeading();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByRole("heading", { level: 2, name: "Settings" });
    native.installs.view = ONE_DUE;
    act(() => shell.emit("sync-changed"));
    await settle();
    expect(sheet()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Status" }));
    await waitFor(() => expect(sheet()).not.toBeNull());
  });

  test.each([
    { name: "the element that had the focus when it opened", keep: true },
    { name: "the Status page's heading when that element is gone", keep: false },
  ])("the sheet hands the focus back to $name", async ({ keep }) => {
    const native = mount();
    await statusHeading();
    await settle();
    const opener = document.createElement("button");
    opener.textContent = "Opener";
    document.body.append(opener);
    opener.focus();
    native.installs.view = ONE_DUE;
    act(() => shell.emit("sync-changed"));
    await waitFor(() => expect(sheet()).not.toBeNull());
    if (!keep) opener.remove();
    fireEvent.click(within(sheet()!).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(sheet()).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(keep ? opener : document.getElementById("status-heading")));
    opener.remove();
  });
});

describe("the questions gate", () => {
  function Gate({ watch, seen }: { watch: boolean; seen: (view: InstallsView) => void }) {
    useQuestionsGate(watch, seen);
    return null;
  }

  // The shell answers the listening only when the test lets it.
  class SlowListening extends FakeTransport {
    release: () => void = () => {};
    private readonly released = new Promise<void>((resolve) => (this.release = resolve));
    override send(cmd: string, args: Record<string, unknown>): Promise<unknown> {
      return cmd === LISTEN_COMMAND ? this.released.then(() => super.send(cmd, args)) : super.send(cmd, args);
    }
  }

  test("reads only once its following stands, and reads again for a change during that read", async () => {
    const slow = new SlowListening();
    shell = slow;
    setTransport(slow);
    const held: HeldCall[] = holdCalls(shell, "sync_installs");
    const seen = vi.fn();
    render(<Gate watch seen={seen} />);
    await settle();
    expect(held).toHaveLength(0);
    slow.release();
    await waitFor(() => expect(held).toHaveLength(1));
    expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "sync_installs"]);
    act(() => shell.emit("sync-changed"));
    await waitFor(() => expect(held).toHaveLength(2));
    act(() => held[1]!.answer(ONE_DUE));
    await waitFor(() => expect(seen).toHaveBeenCalledWith(ONE_DUE));
  });

  test("does nothing while it does not watch, and stops following once its following stands", async () => {
    const seen = vi.fn();
    const { rerender } = render(<Gate watch={false} seen={seen} />);
    await settle();
    expect(shell.calls).toEqual([]);
    rerender(<Gate watch seen={seen} />);
    rerender(<Gate watch={false} seen={seen} />);
    await settle();
    expect(shell.listening("sync-changed")).toBe(0);
    expect(shell.argsOf(UNLISTEN_COMMAND)).toHaveLength(1);
    act(() => shell.emit("sync-changed"));
    await settle();
    expect(calls("sync_installs")).toBe(0);
  });
});

test("the Status page's way to the folder settings opens Settings at the World of Warcraft panel", async () => {
  answerRoot(shell, { installs: NOTHING_DUE, folders: [] });
  render(<ScreenRoot />);
  await statusHeading();
  fireEvent.click(await screen.findByRole("button", { name: /^No Sempral folder is synced/ }));
  const panel = (await screen.findByRole("heading", { level: 3, name: "World of Warcraft" })).closest("section")!;
  await waitFor(() => expect(document.activeElement).toBe(panel));
  expect(panel.hasAttribute("data-focus-seen")).toBe(true);
});

// A signed-in window hears these all day long: every hourly look, renewal and
// upload round. Each must redraw in place, never subscribe again or remount.
test("hundreds of the background's events leave the subscriptions and the Status page as they were", async () => {
  const native = mount();
  await statusHeading();
  await settle();
  const page = document.querySelector('[data-slot="status-page"]');
  const events = ["auth-changed", "sync-changed", "addon-changed", "update-changed", "game-changed", "chat-log-changed"];
  const listening = () => events.map((event) => shell.listening(event));
  const before = { listening: listening(), listens: calls(LISTEN_COMMAND), unlistens: calls(UNLISTEN_COMMAND), installsReads: calls("sync_installs") };
  expect(before.listening.every((count) => count > 0)).toBe(true);

  for (let round = 0; round < 200; round++) {
    await act(async () => {
      native.signIn.change({ status: "signedIn", displayName: "Ada" });
      native.update.change({ update: null, failed: false, asked: false });
      for (const event of ["sync-changed", "addon-changed", "game-changed", "chat-log-changed"]) shell.emit(event);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }

  expect(calls("sync_installs")).toBeGreaterThan(before.installsReads + 200);
  expect(listening()).toEqual(before.listening);
  expect(calls(LISTEN_COMMAND)).toBe(before.listens);
  expect(calls(UNLISTEN_COMMAND)).toBe(before.unlistens);
  expect(document.querySelector('[data-slot="status-page"]')).toBe(page);
});
