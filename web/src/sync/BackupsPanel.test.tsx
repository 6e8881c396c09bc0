import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";

import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { BackupsPanel } from "./BackupsPanel";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const QUESTION =
  "Delete every backup Tessary keeps of your WoW accounts' saved data on this PC? This can't be undone.";

let shell: FakeTransport;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
});
afterEach(cleanup);

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const confirmation = () => screen.queryByRole("group", { name: QUESTION });

function openConfirmation() {
  render(<BackupsPanel />);
  act(() => button("Delete local backups").click());
}

test("pressing the button opens the confirmation, with the focus on Cancel and the button disabled", () => {
  openConfirmation();
  expect(confirmation()).toBeTruthy();
  expect(document.activeElement).toBe(button("Cancel"));
  expect(button("Delete local backups").disabled).toBe(true);
  expect(button("Delete").getAttribute("data-variant")).toBe("destructive");
  expect(shell.calls).toEqual([]);
});

test.each([
  ["succeeds", null, "Backups deleted."],
  ["fails", "the backups could not be deleted", "Something went wrong."],
])("Delete disables both buttons until the deletion %s, then says so and closes", async (_, failure, text) => {
  const held = holdCalls(shell, "sync_delete_backups");
  openConfirmation();
  act(() => button("Delete").click());
  await settle();
  expect(held.map((call) => call.args)).toEqual([{}]);
  expect([button("Delete").disabled, button("Cancel").disabled]).toEqual([true, true]);
  // Escape while deleting leaves the confirmation.
  act(() => void fireEvent.keyDown(button("Cancel"), { key: "Escape" }));
  expect(confirmation()).toBeTruthy();
  await act(async () => (failure === null ? held[0]!.answer(null) : held[0]!.fail(failure)));
  await settle();
  expect(confirmation()).toBeNull();
  expect(screen.getByRole("status").textContent).toBe(text);
  expect(document.activeElement).toBe(button("Delete local backups"));
  // Opening it again clears the result.
  act(() => button("Delete local backups").click());
  expect(screen.getByRole("status").textContent).toBe("");
});

test.each([
  ["Cancel", () => button("Cancel").click()],
  ["Escape", () => void fireEvent.keyDown(button("Cancel"), { key: "Escape" })],
])("%s closes the confirmation and the focus returns to the button", (_, close) => {
  openConfirmation();
  act(close);
  expect(confirmation()).toBeNull();
  expect(document.activeElement).toBe(button("Delete local backups"));
  expect(shell.calls).toEqual([]);
});
