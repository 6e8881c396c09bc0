import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { LISTEN_COMMAND } from "../bridge/bridge";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { holdCalls, sempral } from "../../tests/game/fixtures";
import { NewFolderOffers, useFolderOffers, type FolderOffers } from "./NewFolderOffers";
import { mergeOffers } from "./rules";
import type { SempralFolder } from "./views";

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const PTR = sempral("C:\\WoW", "_ptr_");
const BETA = sempral("C:\\WoW", "_beta_");
const CLASSIC = sempral("D:\\WoW", "_classic_");

let shell: FakeTransport;
let offered: SempralFolder[];
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  offered = [PTR, BETA, CLASSIC];
  shell.answerWith("game_offers", () => offered);
  shell.answer("game_answer_offer", null);
});
afterEach(cleanup);

// The Status page's part: it keeps the chosen folders and merges the cards.
let state: FolderOffers;
function StatusPage({ chosen, onKept }: { chosen: string[]; onKept: (path: string) => void }) {
  state = useFolderOffers();
  return (
    <>
      <h2 tabIndex={-1} id="above">
        Your folders
      </h2>
      <NewFolderOffers
        offers={state.offers}
        shown={mergeOffers(state.offers, chosen, state.answered)}
        onAnswered={state.answer}
        onKept={onKept}
        above={() => document.getElementById("above")}
      />
    </>
  );
}

async function showPage(chosen: string[] = []) {
  const onKept = vi.fn();
  const page = render(<StatusPage chosen={chosen} onKept={onKept} />);
  await settle();
  return { onKept, rerender: (next: string[]) => page.rerender(<StatusPage chosen={next} onKept={onKept} />) };
}

const cards = () => screen.queryAllByRole("listitem").filter((item) => item.classList.contains("card-offered"));
const card = (folder: SempralFolder) => screen.getByRole("listitem", { name: folder.path });
const press = (folder: SempralFolder, name: "Sync it" | "Ignore") =>
  fireEvent.click(within(card(folder)).getByRole("button", { name }));

test("subscribes first and reads second, and reads again on every game-changed; a failed read keeps the cards", async () => {
  await showPage();
  expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "game_offers"]);
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([PTR.path, BETA.path, CLASSIC.path]);
  offered = [CLASSIC];
  act(() => shell.emit("game-changed"));
  await settle();
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([CLASSIC.path]);
  shell.fail("game_offers", "busy");
  act(() => shell.emit("game-changed"));
  await settle();
  expect(cards()).toHaveLength(1);
});

test("a card: id by its place in the offers, focusable from code, header, waiting row, buttons and note", async () => {
  await showPage();
  const first = card(BETA);
  expect(first.id).toBe("new-folder-1");
  expect(first.tabIndex).toBe(-1);
  expect(first.className).toContain("card-offered");
  expect(first.querySelector('[data-slot="card-header"]')!.textContent).toBe(`Sempral Beta 12.0.0_beta_${BETA.path}`);
  expect(first.querySelector(".offer-line [data-state]")!.getAttribute("data-state")).toBe("waiting");
  expect(first.querySelector(".offer-line")!.textContent).toBe(
    "New Sempral folderSync itIgnoreYou can sync it later in Settings.",
  );
  const [sync, ignore] = within(first).getAllByRole("button");
  expect([sync!.getAttribute("data-variant"), ignore!.getAttribute("data-variant")]).toEqual(["secondary", "outline"]);
});

test("with nothing to show it draws nothing", async () => {
  offered = [];
  const { container } = render(
    <NewFolderOffers offers={[PTR]} shown={[]} onAnswered={() => {}} onKept={() => {}} above={() => null} />,
  );
  expect(container.innerHTML).toBe("");
});

describe("Ignore", () => {
  test.each([
    ["the card that takes its place", PTR, [BETA, CLASSIC], BETA],
    ["the last card when it was last", CLASSIC, [PTR, BETA], BETA],
  ])("the card goes at once and the focus goes to %s", async (_, ignored, left, focused) => {
    await showPage();
    const target = card(focused);
    const moved: Element[] = [];
    target.addEventListener("focus", () => moved.push(target));
    press(ignored, "Ignore");
    await settle();
    expect(shell.argsOf("game_answer_offer")).toEqual([{ folder: ignored.path, sync: false }]);
    expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual(left.map((folder) => folder.path));
    expect(document.activeElement).toBe(target);
    expect(moved).toEqual([target]);
  });

  test("the last card going sends the focus to the element above", async () => {
    offered = [PTR];
    await showPage();
    press(PTR, "Ignore");
    await settle();
    expect(cards()).toEqual([]);
    expect(document.activeElement!.id).toBe("above");
  });
});

test("Sync it tells the page the folder, and the card stays until the folder is chosen", async () => {
  const { onKept, rerender } = await showPage();
  press(BETA, "Sync it");
  await settle();
  expect(shell.argsOf("game_answer_offer")).toEqual([{ folder: BETA.path, sync: true }]);
  expect(onKept).toHaveBeenCalledWith(BETA.path);
  // The folder is no longer offered, and not yet chosen.
  offered = [PTR, CLASSIC];
  act(() => shell.emit("game-changed"));
  await settle();
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([PTR.path, CLASSIC.path, BETA.path]);
  expect(card(BETA).id).toBe("");
  rerender([BETA.path.toUpperCase()]);
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([PTR.path, CLASSIC.path]);
  // Once shown among the folders the answer is forgotten; forgetting nothing keeps the same list.
  const answered = state.answered;
  act(() => state.seenKept([CLASSIC.path]));
  expect(state.answered).toBe(answered);
  act(() => state.seenKept([BETA.path.toLowerCase()]));
  expect(state.answered).toEqual([]);
});

test("a failed answer marks its own card; presses while an answer runs are ignored", async () => {
  await showPage();
  const answers = holdCalls(shell, "game_answer_offer");
  press(PTR, "Ignore");
  press(BETA, "Sync it");
  await settle();
  expect(answers).toHaveLength(1);
  await act(async () => answers[0]!.fail("disk full"));
  expect(cards()).toHaveLength(3);
  expect(within(card(PTR)).getByText("Something went wrong.")).toBeTruthy();
  expect(within(card(BETA)).queryByText("Something went wrong.")).toBeNull();
  press(BETA, "Ignore");
  expect(within(card(PTR)).queryByText("Something went wrong.")).toBeNull();
});
