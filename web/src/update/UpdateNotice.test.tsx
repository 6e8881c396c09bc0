import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { FakeUpdate, NO_UPDATE, updateAt } from "../../tests/update/fixtures";
import { PageTabs } from "../AppBar";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { resetUpdateMemory } from "./memory";
import { UpdateNotice, type NoticePlacement } from "./UpdateNotice";
import type { UpdateView } from "./views";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

let shell: FakeTransport;
let update: FakeUpdate;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  update = new FakeUpdate(shell);
});
afterEach(() => {
  cleanup();
  resetUpdateMemory();
});

const PLACEMENTS: NoticePlacement[] = ["bar", "window", "settings"];

/** The notice in a page whose main region starts with a focusable heading. */
async function page(view: UpdateView, ...placements: NoticePlacement[]) {
  update.view = view;
  render(
    <>
      {placements.map((placement) => (
        <div key={placement} data-at={placement}>
          <UpdateNotice placement={placement} />
        </div>
      ))}
      <main>
        <h2 tabIndex={-1}>Status</h2>
        <button type="button">Further</button>
      </main>
    </>,
  );
  await settle();
}

const at = (placement: NoticePlacement) => document.querySelector<HTMLElement>(`[data-at="${placement}"]`)!;
const noticeButton = (placement: NoticePlacement) => at(placement).querySelector<HTMLButtonElement>("button");
const heading = () => screen.getByRole("heading", { name: "Status" });
/** The words a sighted player reads there: hidden stacked labels left out. */
const seen = (placement: NoticePlacement) => {
  const copy = at(placement).cloneNode(true) as HTMLElement;
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"], .invisible')) hidden.remove();
  return copy.textContent;
};

describe("the three placements", () => {
  // The start screen's short forms stand beside the full ones, shown by its width alone.
  test.each<[string, UpdateView, string, string, string]>([
    ["offered", updateAt("offered"), "Tessary 1.1.0 is available.Update", "Tessary 1.1.0 is available.", "Update"],
    ["downloading", updateAt("downloading"), "Downloading Tessary 1.1.0…", "Tessary 1.1.0 is available.", "Downloading…"],
    ["download failed", updateAt("offered", { failed: true }), "Couldn't download the update.Try again", "Couldn't download the update.", "Try again"],
    ["ready", updateAt("ready"), "Update ready.Restart", "Update ready.", "Restart"],
  ])("%s", async (_, view, bar, row, button) => {
    await page(view, ...PLACEMENTS);
    expect(seen("bar")).toBe(bar);
    expect(seen("window")).toContain(bar);
    expect(seen("settings")).toBe(`${row}${button}`);
  });

  test("nothing without an update, nor when the header's slot does not fit", async () => {
    update.view = updateAt("offered");
    render(
      <>
        <UpdateNotice placement="bar" fits={false} />
        <div data-at="settings">
          <UpdateNotice placement="settings" />
        </div>
      </>,
    );
    await settle();
    expect(document.querySelector("[data-update-notice]")).toBeNull();
    expect(document.querySelector("[data-update-row]")).not.toBeNull();
    update.change(NO_UPDATE);
    await settle();
    expect(document.querySelector("[data-update-row]")).toBeNull();
  });

  test("while downloading, the row's button is busy, pressed for nothing, and its card gold-dim", async () => {
    await page(updateAt("downloading"), "settings");
    const button = noticeButton("settings")!;
    expect(button.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(button);
    await settle();
    expect(shell.argsOf("settings_download_update")).toEqual([]);
    expect(shell.argsOf("settings_restart_to_update")).toEqual([]);
    expect(at("settings").querySelector("[data-update-row]")!.className).toContain("border-gold-dim");
  });
});

test("a failed restart shows everywhere, and the Settings tab badge needs the player", async () => {
  update.restart = "the installer could not start";
  await page(updateAt("ready"), "bar", "settings");
  render(<PageTabs at="status" go={() => {}} />);
  await settle();
  const badge = () => screen.getByRole("button", { name: "Settings" }).querySelector("[data-tab-badge]");
  expect(badge()!.getAttribute("data-tab-badge")).toBe("waiting");
  fireEvent.click(noticeButton("bar")!);
  await settle();
  expect(shell.argsOf("settings_restart_to_update")).toHaveLength(1);
  expect(seen("bar")).toBe("Couldn't install the update.Try again");
  expect(seen("settings")).toBe("Couldn't install the update.Try again");
  expect(badge()!.getAttribute("data-tab-badge")).toBe("needsYou");
  // A newly ready version is ready again.
  update.change(updateAt("ready", {}, "1.2.0"));
  await settle();
  expect(seen("bar")).toBe("Update ready.Restart");
});

test("a notice mounted later shows at once what an earlier one read", async () => {
  await page(updateAt("offered"), "bar");
  const reads = shell.argsOf("settings_update").length;
  render(
    <div data-at="settings">
      <UpdateNotice placement="settings" />
    </div>,
  );
  expect(seen("settings")).toBe("Tessary 1.1.0 is available.Update");
  await settle();
  expect(shell.argsOf("settings_update").length).toBeGreaterThan(reads);
});

describe("focus care", () => {
  test.each(PLACEMENTS)("in %s: the notice vanishing with the focus inside moves it to the main heading", async (placement) => {
    await page(updateAt("offered"), placement);
    noticeButton(placement)!.focus();
    update.change(NO_UPDATE);
    await settle();
    expect(document.activeElement).toBe(heading());
  });

  test("a notice vanishing with the focus elsewhere leaves it there", async () => {
    await page(updateAt("offered"), "bar");
    screen.getByRole("button", { name: "Further" }).focus();
    update.change(NO_UPDATE);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Further" }));
  });

  test.each<[NoticePlacement, string]>([
    ["bar", "notice"],
    ["window", "notice"],
    ["settings", "button"],
  ])("in %s: after Update the focus stays on the %s while downloading, then goes to the new button", async (placement, holder) => {
    await page(updateAt("offered"), placement);
    noticeButton(placement)!.focus();
    fireEvent.click(noticeButton(placement)!);
    await settle();
    expect(shell.argsOf("settings_download_update")).toHaveLength(1);
    const root = at(placement).querySelector<HTMLElement>("[data-update-notice], [data-update-row]")!;
    expect(document.activeElement).toBe(holder === "notice" ? root : noticeButton(placement));
    update.change(updateAt("ready"));
    await settle();
    expect(document.activeElement).toBe(noticeButton(placement));
    expect(noticeButton(placement)!.textContent).toContain("Restart");
  });

  test("after Update with the focus gone elsewhere, the notice stops following it", async () => {
    await page(updateAt("offered"), "bar");
    fireEvent.click(noticeButton("bar")!);
    await settle();
    screen.getByRole("button", { name: "Further" }).focus();
    update.change(updateAt("ready"));
    await settle();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Further" }));
  });

  test.each<[string, NoticePlacement, UpdateView, boolean]>([
    ["bar, offered", "bar", updateAt("offered"), true],
    ["window, download failed", "window", updateAt("offered", { failed: true }), true],
    ["bar, ready: the restart button is not led to", "bar", updateAt("ready"), false],
    ["settings: the row stands in its panel", "settings", updateAt("offered"), false],
  ])("Tab from the main heading: %s", async (_, placement, view, leads) => {
    await page(view, placement);
    heading().focus();
    const tab = fireEvent.keyDown(heading(), { key: "Tab" });
    expect(document.activeElement === noticeButton(placement)).toBe(leads);
    expect(tab).toBe(!leads);
  });

  test("Tab from a heading focused by a pointer goes its usual way", async () => {
    await page(updateAt("offered"), "bar");
    fireEvent.pointerDown(heading());
    heading().focus();
    fireEvent.pointerUp(heading());
    fireEvent.keyDown(heading(), { key: "Tab" });
    expect(document.activeElement).toBe(heading());
  });
});
