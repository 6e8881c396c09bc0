import { act, cleanup, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { LISTEN_COMMAND } from "../bridge/bridge";
import { FakeTransport } from "../bridge/fake";
import { samePath } from "../game/paths";
import { useChatLogOffers, type ChatLogOffer } from "./chatLog";
import { ChatLogOffers } from "./ChatLogOffers";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

const RETAIL: ChatLogOffer = { folder: "C:\\WoW\\_retail_", megabytes: 142 };
const CLASSIC: ChatLogOffer = { folder: "/home/ada/Games/wow/_classic_", megabytes: 105 };

// The time since the press is read from the performance clock.
const PRESS_CLOCK: Parameters<typeof vi.useFakeTimers>[0] = { toFake: ["setTimeout", "clearTimeout", "performance"] };

let shell: FakeTransport;
let offered: ChatLogOffer[];
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  offered = [RETAIL, CLASSIC];
  shell.answerWith("sync_chat_log_offers", () => structuredClone(offered));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The Status page's part: the hook's list, the answered ones taken out by path.
function Page() {
  const { offers, setOffers } = useChatLogOffers();
  return (
    <>
      <button type="button" disabled>
        Disabled
      </button>
      <h2 tabIndex={-1}>Not in the tab order</h2>
      <button type="button">Sync now</button>
      <ChatLogOffers
        offers={offers}
        heading={(folder) => <h3>{folder.split(/[\\/]/).at(-1)}</h3>}
        onAnswered={(folder) => setOffers((before) => before.filter((offer) => !samePath(offer.folder, folder)))}
      />
    </>
  );
}

async function showPage() {
  render(<Page />);
  await settle();
}

const card = (offer: ChatLogOffer) => screen.getByRole("listitem", { name: offer.folder });
const button = (offer: ChatLogOffer, name: "Trim it" | "Not now") => within(card(offer)).getByRole("button", { name });
const mark = (offer: ChatLogOffer) => card(offer).querySelector('[data-slot="state-mark"]')!.getAttribute("data-state");
const cards = () => screen.queryAllByRole("listitem").filter((item) => item.classList.contains("card-offered"));

test("no offers: nothing is drawn", async () => {
  offered = [];
  const { container } = render(
    <ChatLogOffers offers={[]} heading={() => <h3>never</h3>} onAnswered={() => {}} />,
  );
  await settle();
  expect(container.innerHTML).toBe("");
});

test("the hook follows chat-log-changed first, then reads, again on every signal; a failed read keeps the list; unmounting stops it", async () => {
  const { result, unmount } = renderHook(() => useChatLogOffers());
  await settle();
  expect(shell.calls.map((call) => call.cmd)).toEqual([LISTEN_COMMAND, "sync_chat_log_offers"]);
  expect(shell.argsOf(LISTEN_COMMAND)).toEqual([{ event: "chat-log-changed" }]);
  expect(result.current.offers).toEqual([RETAIL, CLASSIC]);

  offered = [CLASSIC];
  act(() => shell.emit("chat-log-changed"));
  await settle();
  expect(result.current.offers).toEqual([CLASSIC]);

  shell.fail("sync_chat_log_offers", "the watch is busy");
  act(() => shell.emit("chat-log-changed"));
  await settle();
  expect(result.current.offers).toEqual([CLASSIC]);

  unmount();
  await settle();
  expect(shell.listening("chat-log-changed")).toBe(0);
});

test("each offer: a card named by its folder with the page's heading, a waiting row with the offer line and two buttons", async () => {
  await showPage();
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([RETAIL.folder, CLASSIC.folder]);
  const first = card(RETAIL);
  expect(first.className).toBe("card-offered mt-5 min-w-0");
  expect(within(first).getByRole("heading", { level: 3 }).textContent).toBe("_retail_");
  expect(first.querySelector("ul")!.className).toBe("offer-line pb-1");
  expect(within(first).getByText("WoW's chat log is 142 MB. Trim it to the last 5 MB?")).toBeTruthy();
  expect(mark(RETAIL)).toBe("waiting");
  expect(button(RETAIL, "Trim it").dataset.variant).toBe("secondary");
  expect(button(RETAIL, "Not now").dataset.variant).toBe("outline");
});

test.each([
  ["Trim it", "sync_trim_chat_log"],
  ["Not now", "sync_chat_log_not_now"],
] as const)("%s runs busy while every other button is held; the card's row is pending; other presses are ignored", async (name, cmd) => {
  const held = holdCalls(shell, cmd);
  await showPage();
  fireEvent.click(button(RETAIL, name));
  fireEvent.click(button(RETAIL, name === "Trim it" ? "Not now" : "Trim it"));
  fireEvent.click(button(CLASSIC, "Trim it"));
  await settle();
  expect(held.map((call) => call.args)).toEqual([{ folder: RETAIL.folder }]);
  expect(shell.argsOf(name === "Trim it" ? "sync_chat_log_not_now" : "sync_trim_chat_log")).toEqual([]);

  const all = [RETAIL, CLASSIC].flatMap((offer) => [button(offer, "Trim it"), button(offer, "Not now")]);
  const busy = all.filter((element) => element.getAttribute("aria-busy") === "true");
  expect(busy).toEqual([button(RETAIL, name)]);
  expect(all.filter((element) => element.hasAttribute("data-held"))).toEqual(all.filter((element) => !busy.includes(element)));
  expect(busy[0]!.className).toContain("aria-busy:cursor-progress");
  expect([mark(RETAIL), mark(CLASSIC)]).toEqual(["pending", "waiting"]);

  held[0]!.fail("no");
  await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
  expect(all.some((element) => element.hasAttribute("data-held") || element.hasAttribute("aria-busy"))).toBe(false);
  expect(mark(RETAIL)).toBe("waiting");
});

test.each([
  ["Trim it", "sync_trim_chat_log", "WoW is running", "Couldn't trim the chat log. Close WoW and try again."],
  ["Trim it", "sync_trim_chat_log", "the chat log changed while it was trimmed", "Couldn't trim the chat log. Close WoW and try again."],
  ["Not now", "sync_chat_log_not_now", "config.json could not be written", "Something went wrong."],
] as const)("%s failing (%s): its line shows under that card only, not before 500 ms from the press", async (name, cmd, failure, line) => {
  await showPage();
  vi.useFakeTimers(PRESS_CLOCK);
  shell.fail(cmd, failure);
  fireEvent.click(button(RETAIL, name));
  await act(() => vi.advanceTimersByTimeAsync(499));
  expect(within(card(RETAIL)).queryByText(line)).toBeNull();
  expect(button(RETAIL, name).getAttribute("aria-busy")).toBe("true");
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(within(card(RETAIL)).getByText(line).className).toBe("text-sm");
  expect(button(RETAIL, name).getAttribute("aria-busy")).toBeNull();
  expect(within(card(CLASSIC)).queryByText(line)).toBeNull();
  expect(cards()).toHaveLength(2);
});

test("a failure that comes late shows at once", async () => {
  await showPage();
  vi.useFakeTimers(PRESS_CLOCK);
  shell.answerWith("sync_trim_chat_log", () => new Promise((_, reject) => setTimeout(() => reject("WoW is running"), 800)));
  fireEvent.click(button(RETAIL, "Trim it"));
  await act(() => vi.advanceTimersByTimeAsync(799));
  expect(within(card(RETAIL)).queryByText(/^Couldn't trim/)).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(within(card(RETAIL)).getByText(/^Couldn't trim/)).toBeTruthy();
});

test("an answer taken: the card goes, the other stays, the failure shown before goes, and the focus starts over without scrolling", async () => {
  shell.fail("sync_trim_chat_log", "WoW is running");
  shell.answer("sync_chat_log_not_now", null);
  await showPage();
  vi.useFakeTimers(PRESS_CLOCK);
  fireEvent.click(button(CLASSIC, "Trim it"));
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(within(card(CLASSIC)).getByText(/^Couldn't trim/)).toBeTruthy();
  vi.useRealTimers();

  const focus = vi.spyOn(HTMLElement.prototype, "focus");
  shell.answer("sync_trim_chat_log", null);
  button(RETAIL, "Trim it").focus();
  fireEvent.click(button(RETAIL, "Trim it"));
  await settle();
  expect(shell.argsOf("sync_trim_chat_log")).toEqual([{ folder: CLASSIC.folder }, { folder: RETAIL.folder }]);
  expect(cards().map((item) => item.getAttribute("aria-label"))).toEqual([CLASSIC.folder]);
  expect(within(card(CLASSIC)).queryByText(/^Couldn't trim/)).toBeNull();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sync now" }));
  expect(focus.mock.calls.at(-1)).toEqual([{ preventScroll: true }]);
});

test("two offers whose folders differ only in letter case both go with one answer", async () => {
  const upper = { ...RETAIL, folder: "C:\\WOW\\_RETAIL_" };
  offered = [RETAIL, upper];
  shell.answer("sync_chat_log_not_now", null);
  await showPage();
  fireEvent.click(button(upper, "Not now"));
  await settle();
  expect(shell.argsOf("sync_chat_log_not_now")).toEqual([{ folder: upper.folder }]);
  expect(cards()).toEqual([]);
});

test("answered while the offers are the only controls: the focus skips the card that goes", async () => {
  shell.answer("sync_chat_log_not_now", null);
  const onAnswered = vi.fn();
  render(<ChatLogOffers offers={[RETAIL, CLASSIC]} heading={() => null} onAnswered={onAnswered} />);
  fireEvent.click(button(RETAIL, "Not now"));
  await settle();
  expect(onAnswered).toHaveBeenCalledWith(RETAIL.folder);
  expect(document.activeElement).toBe(button(CLASSIC, "Trim it"));
});

test("answered while the offers are the only controls: the focus skips every card of that folder, in any letter case", async () => {
  shell.answer("sync_chat_log_not_now", null);
  const upper = { ...RETAIL, folder: "C:\\WOW\\_RETAIL_" };
  render(<ChatLogOffers offers={[RETAIL, upper, CLASSIC]} heading={() => null} onAnswered={() => {}} />);
  fireEvent.click(button(upper, "Not now"));
  await settle();
  expect(document.activeElement).toBe(button(CLASSIC, "Trim it"));
});
