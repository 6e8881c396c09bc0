import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";

import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { StartWithWindowsSwitch } from "./StartWithWindowsSwitch";

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(cleanup);

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

test("shows the stored choice under its label and keeps a flip", async () => {
  shell.answer("settings_start_with_windows", true).answer("settings_choose_start_with_windows", null);
  render(<StartWithWindowsSwitch />);
  await settle();
  const toggle = screen.getByRole("switch", { name: "Start Tessary when you log in" });
  expect(toggle.id).toBe("start-with-windows");
  expect(toggle.getAttribute("aria-checked")).toBe("true");
  fireEvent.click(toggle);
  await settle();
  expect(shell.argsOf("settings_choose_start_with_windows")).toEqual([{ on: false }]);
  expect(toggle.getAttribute("aria-checked")).toBe("false");
});

test("a refused choice says so and shows the stored choice again", async () => {
  shell.answer("settings_start_with_windows", false).fail("settings_choose_start_with_windows", "autostart refused");
  render(<StartWithWindowsSwitch />);
  await settle();
  const toggle = screen.getByRole("switch", { name: "Start Tessary when you log in" });
  fireEvent.click(toggle);
  await settle();
  await settle();
  expect(screen.getByRole("alert").textContent).toBe("Couldn't save this: autostart refused.");
  expect(toggle.getAttribute("aria-checked")).toBe("false");
});
