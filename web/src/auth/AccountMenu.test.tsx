import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { AccountMenu } from "./AccountMenu";
import { AccountSettings } from "./AccountSettings";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const trigger = () => document.querySelector<HTMLButtonElement>('[data-slot="dropdown-menu-trigger"]')!;
function pressTrigger() {
  act(() => {
    fireEvent.pointerDown(trigger(), { button: 0, pointerType: "mouse" });
    fireEvent.mouseDown(trigger(), { button: 0, detail: 1 });
  });
}
const menu = () => screen.queryByRole("menu");
const menuTexts = () =>
  Array.from(menu()!.querySelectorAll("[data-slot]"), (part) => `${part.getAttribute("data-slot")} ${part.textContent}`);

describe("AccountMenu", () => {
  test.each([
    ["Ada Lovelace", "Ada Lovelace"],
    [null, "Signed in"],
    ["", "Signed in"],
  ])("the name %j shows as %j", (name, label) => {
    render(<AccountMenu displayName={name} />);
    expect(trigger().querySelector('[data-slot="account-name"]')!.textContent).toBe(label);
    expect([trigger().getAttribute("data-variant"), trigger().getAttribute("data-size")]).toEqual(["ghost", "lg"]);
  });

  test.each([
    ["fits", 80, ["dropdown-menu-item Sign out"]],
    ["is cut", 81, ["dropdown-menu-label Ada Lovelace", "dropdown-menu-separator ", "dropdown-menu-item Sign out"]],
  ])("a press opens the menu; a name that %s (%i px wide in 80) shows whole at its top only when cut", (_, width, parts) => {
    vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockReturnValue(width);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(80);
    render(<AccountMenu displayName="Ada Lovelace" />);
    pressTrigger();
    expect(menuTexts()).toEqual(parts);
    expect(trigger().querySelector('[data-slot="account-chevron"]')!.getAttribute("class")).toContain("rotate-180");
  });

  test("Sign out keeps the menu open and signs out; a failure shows under it until the menu closes", async () => {
    shell.fail("auth_sign_out", "busy");
    render(<AccountMenu displayName="Ada" />);
    pressTrigger();
    act(() => screen.getByRole("menuitem", { name: "Sign out" }).click());
    await settle();
    expect(shell.argsOf("auth_sign_out")).toEqual([{}]);
    expect(menu()).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");

    // Signing out again clears it while the call runs.
    const held = holdCalls(shell, "auth_sign_out");
    act(() => screen.getByRole("menuitem", { name: "Sign out" }).click());
    expect(screen.queryByRole("alert")).toBeNull();
    await settle();
    await act(async () => held[0]!.fail("busy"));
    await settle();
    expect(screen.getByRole("alert")).toBeTruthy();

    act(() => void fireEvent.keyDown(menu()!, { key: "Escape" }));
    expect(menu()).toBeNull();
    pressTrigger();
    expect(menu()).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("AccountMenu's Quit, for a desktop without a tray", () => {
  const items = () => Array.from(menu()!.querySelectorAll('[role="menuitem"]'), (item) => item.textContent);

  test.each([
    ["no tray host runs", ["Sign out", "Quit Tessary"], (s: FakeTransport) => s.answer("shell_tray_host_runs", false)],
    ["a tray host runs", ["Sign out"], (s: FakeTransport) => s.answer("shell_tray_host_runs", true)],
    ["the question fails", ["Sign out"], (s: FakeTransport) => s.fail("shell_tray_host_runs", "gone")],
  ])("when %s the menu holds %j", async (_, expected, answer) => {
    answer(shell);
    render(<AccountMenu displayName="Ada" />);
    await settle();
    pressTrigger();
    expect(items()).toEqual(expected);
  });

  test("it follows a tray host that comes and goes", async () => {
    let runs = false;
    shell.answerWith("shell_tray_host_runs", () => runs);
    render(<AccountMenu displayName="Ada" />);
    await settle();
    pressTrigger();
    expect(items()).toEqual(["Sign out", "Quit Tessary"]);
    runs = true;
    await act(async () => shell.emit("tray-host-changed"));
    await settle();
    expect(items()).toEqual(["Sign out"]);
    runs = false;
    await act(async () => shell.emit("tray-host-changed"));
    await settle();
    expect(items()).toEqual(["Sign out", "Quit Tessary"]);
  });

  test("Quit Tessary quits through the native side; a failure shows under it until the menu closes", async () => {
    shell.answer("shell_tray_host_runs", false).fail("shell_quit", "busy");
    render(<AccountMenu displayName="Ada" />);
    await settle();
    pressTrigger();
    act(() => screen.getByRole("menuitem", { name: "Quit Tessary" }).click());
    await settle();
    expect(shell.argsOf("shell_quit")).toEqual([{}]);
    expect(shell.argsOf("auth_sign_out")).toEqual([]);
    expect(menu()).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");

    act(() => void fireEvent.keyDown(menu()!, { key: "Escape" }));
    pressTrigger();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("AccountSettings", () => {
  test("Sign out signs out at once, even from the keyboard; a failure shows until the next press", async () => {
    render(<AccountSettings />);
    const signOut = screen.getByRole("button", { name: "Sign out" });
    expect(signOut.getAttribute("data-variant")).toBe("outline");
    const held = holdCalls(shell, "auth_sign_out");
    act(() => void fireEvent.click(signOut, { detail: 0 }));
    act(() => void fireEvent.click(signOut, { detail: 0 }));
    await settle();
    expect(held).toHaveLength(2);
    await act(async () => held[0]!.fail("busy"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
    act(() => signOut.click());
    expect(screen.queryByRole("alert")).toBeNull();
    await settle();
    await act(async () => held[2]!.answer({ status: "signedOut", notice: null }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
