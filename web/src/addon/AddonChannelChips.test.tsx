import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";

import { FakeAddon } from "../../tests/addon/fixtures";
import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { AddonChannelChips } from "./AddonChannelChips";
import { AskBeforeUpdatingSwitch } from "./AskBeforeUpdatingSwitch";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

let shell: FakeTransport;
let addon: FakeAddon;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  addon = new FakeAddon(shell);
});
afterEach(cleanup);

const chip = (name: string) => screen.getByRole("radio", { name });
const checked = () => screen.getAllByRole("radio").find((radio) => radio.getAttribute("aria-checked") === "true")?.textContent;

test("nothing until the stored channel is read; then the label, the chips and the note", async () => {
  addon.channel = "beta";
  const reads = holdCalls(shell, "addon_channel");
  const { container } = render(<AddonChannelChips />);
  await settle();
  expect(container.innerHTML).toBe("");
  await act(async () => reads[0]!.answer("beta"));
  expect(screen.getByRole("radiogroup", { name: "Addon updates" })).toBeTruthy();
  expect(checked()).toBe("Beta");
  expect(screen.getByText("Beta gets new builds first and may break")).toBeTruthy();
});

test("a first reading that fails leaves nothing drawn", async () => {
  shell.fail("addon_channel", "the settings could not be read");
  const { container } = render(<AddonChannelChips />);
  await settle();
  expect(container.innerHTML).toBe("");
});

test("two quick choices are written one after the other, in order; the last shows", async () => {
  render(<AddonChannelChips />);
  await settle();
  const writes = holdCalls(shell, "addon_choose_channel");
  fireEvent.click(chip("Beta"));
  fireEvent.click(chip("Stable"));
  await settle();
  expect(shell.argsOf("addon_choose_channel")).toEqual([{ channel: "beta" }]);
  await act(async () => writes[0]!.answer(null));
  expect(shell.argsOf("addon_choose_channel")).toEqual([{ channel: "beta" }, { channel: "stable" }]);
  await act(async () => writes[1]!.answer(null));
  expect(checked()).toBe("Stable");
  expect(screen.queryByRole("alert")).toBeNull();
});

test("a failed choice names its cause and shows the stored channel again", async () => {
  render(<AddonChannelChips />);
  await settle();
  // As the native side answers a full disk.
  shell.fail("addon_choose_channel", "No space left on device (os error 28)");
  fireEvent.click(chip("Beta"));
  await settle();
  expect(screen.getByRole("alert").textContent).toBe("Couldn't save this: No space left on device.");
  expect(checked()).toBe("Stable");
});

test("a failed choice followed by a second keeps the second on screen", async () => {
  render(<AddonChannelChips />);
  await settle();
  const writes = holdCalls(shell, "addon_choose_channel");
  const stored = holdCalls(shell, "addon_channel");
  fireEvent.click(chip("Beta"));
  fireEvent.click(chip("Stable"));
  fireEvent.click(chip("Beta"));
  await settle();
  await act(async () => writes[0]!.fail("config.json is read-only"));
  expect(screen.getByRole("alert").textContent).toBe("Couldn't save this: config.json is read-only.");
  // The stored channel comes back while later choices wait to be written.
  await act(async () => stored[0]!.answer("stable"));
  expect(checked()).toBe("Beta");
  await act(async () => writes[1]!.answer(null));
  await act(async () => writes[2]!.answer(null));
  expect(shell.argsOf("addon_choose_channel").map((args) => args.channel)).toEqual(["beta", "stable", "beta"]);
  expect(checked()).toBe("Beta");
  expect(screen.queryByRole("alert")).toBeNull();
});

test("the ask-before-updating switch reads and keeps its flag", async () => {
  render(<AskBeforeUpdatingSwitch />);
  await settle();
  const toggle = screen.getByRole("switch", { name: "Ask before updating the addon" });
  expect(toggle.getAttribute("aria-checked")).toBe("false");
  fireEvent.click(toggle);
  await settle();
  expect(shell.argsOf("addon_choose_ask_before_updating")).toEqual([{ on: true }]);
  expect(addon.asks).toBe(true);
});
