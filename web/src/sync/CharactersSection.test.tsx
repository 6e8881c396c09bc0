import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import { claimStore, readCharacters, type CharacterView } from "./characters";
import { CharactersSection } from "./CharactersSection";
import { characterRowId } from "./status";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
const nextFrame = () => act(() => new Promise((resolve) => requestAnimationFrame(resolve)));

const ADA: CharacterView = { guid: "Player-1-0A", name: "Ada", className: "Mage", standing: "held" };
const BO: CharacterView = { guid: "Player-1-0B", name: "Bo", className: null, standing: "held" };

let shell: FakeTransport;
let listed: CharacterView[];
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  listed = [ADA, BO];
  shell.answerWith("sync_characters", () => structuredClone(listed));
  shell.answer("sync_open_profile", null);
});
afterEach(() => {
  cleanup();
  claimStore.clear();
  vi.restoreAllMocks();
});

// The Status page's part: it holds the list and reads it again on request.
function Page({ initial }: { initial: CharacterView[] }) {
  const [characters, setCharacters] = useState(initial);
  const reload = async () => {
    try {
      setCharacters(await readCharacters());
    } catch {
      // The page keeps what it shows.
    }
  };
  return (
    <>
      <button type="button">Before</button>
      <CharactersSection characters={characters} reload={reload} rowId={characterRowId} />
    </>
  );
}

const card = (character: CharacterView) => document.getElementById(characterRowId(character.guid))!;
const inCard = (character: CharacterView) => within(card(character));
const claimButton = (character: CharacterView) => inCard(character).getByRole("button", { name: /^Claim/ });
const chip = (character: CharacterView, role: string) => inCard(character).getByRole("radio", { name: role });
const lineOf = (character: CharacterView) => card(character).querySelector('[data-slot="claim-line"]');

test("an empty list shows nothing", () => {
  const { container } = render(<Page initial={[]} />);
  expect(container.querySelector("section")).toBeNull();
  expect(screen.queryByText("Characters found in WoW")).toBeNull();
});

test("a section named by its heading, one card per character in the order given, each named by its name line", () => {
  render(<Page initial={[BO, ADA]} />);
  const section = screen.getByRole("region", { name: "Characters found in WoW" });
  expect(screen.getByRole("heading", { level: 2, name: "Characters found in WoW" })).toBeTruthy();
  const cards = within(section).getAllByRole("listitem").filter((item) => item.dataset.slot === "character-card");
  expect(cards.map((item) => item.id)).toEqual(["status-character-Player-1-0B", "status-character-Player-1-0A"]);
  expect(cards.map((item) => item.tabIndex)).toEqual([-1, -1]);
  expect(screen.getByRole("listitem", { name: "Ada Mage" })).toBe(card(ADA));
  expect(screen.getByRole("listitem", { name: "Bo Unknown class" })).toBe(card(BO));
});

test.each<{ standing: CharacterView["standing"]; text: string | null; mark: string | null; link: boolean }>([
  { standing: "held", text: null, mark: null, link: false },
  { standing: "waiting", text: "Pending", mark: "waiting", link: false },
  { standing: "declined", text: "Declined. See why and fix it on your profile on the web.", mark: "needsYou", link: true },
  { standing: "taken", text: "Another member has this character. Ask an officer if it's yours.", mark: "off", link: false },
])("a $standing character shows its line or, when held, its role chips and Claim", ({ standing, text, mark, link }) => {
  const character = { ...ADA, standing };
  render(<Page initial={[character]} />);
  const line = card(character).querySelector('[data-slot="standing-line"]');
  expect(line?.textContent ?? null).toBe(text);
  expect(line?.querySelector('[data-slot="state-mark"]')?.getAttribute("data-state") ?? null).toBe(mark);
  expect(inCard(character).queryAllByRole("radio").map((radio) => radio.textContent)).toEqual(
    standing === "held" ? ["Tank", "Healer", "Melee", "Ranged"] : [],
  );
  expect(inCard(character).queryByRole("button", { name: /^Claim/ }) !== null).toBe(standing === "held");
  expect(inCard(character).queryByRole("button", { name: "your profile on the web" }) !== null).toBe(link);
});

test("a known class: its icon, the name in the class's readable colour, and what follows indented past the icon", () => {
  render(<Page initial={[{ ...ADA, className: "Shaman" }]} />);
  const icon = card(ADA).querySelector<SVGSVGElement>('[data-slot="class-icon"]')!;
  expect(icon.getAttribute("data-class")).toBe("Shaman");
  expect(icon.getAttribute("aria-hidden")).toBe("true");
  expect([icon.getAttribute("width"), icon.getAttribute("height")]).toEqual(["32", "32"]);
  expect(icon.querySelector("rect")!.getAttribute("rx")).toBe("3");
  expect(icon.querySelector("svg")!.getAttribute("stroke")).toBe("#3b91e6");
  expect(screen.getByText("Ada").style.color).toBe("rgb(59, 145, 230)");
  expect(screen.getByText("Shaman").className).toContain("text-muted-foreground");
  expect(card(ADA).querySelector('[data-slot="character-body"]')!.className).toContain("pl-11");
});

test.each([
  ["no class", null],
  ["a class the screens do not know", "Monk"],
])("%s: no icon, the name muted, nothing indented", (_, className) => {
  render(<Page initial={[{ ...BO, className }]} />);
  expect(card(BO).querySelector('[data-slot="class-icon"]')).toBeNull();
  expect(screen.getByText("Bo").className).toContain("text-muted-foreground");
  expect(screen.getByText("Bo").style.color).toBe("");
  expect(screen.getByText(className ?? "Unknown class")).toBeTruthy();
  expect(card(BO).querySelector('[data-slot="character-body"]')!.className).not.toContain("pl-11");
});

describe("claiming", () => {
  test("Claim without a role asks for one and sends nothing; choosing a role takes the line away and marks the button", async () => {
    render(<Page initial={[ADA]} />);
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(lineOf(ADA)?.textContent).toBe("Choose a role.");
    expect(lineOf(ADA)?.querySelector('[data-slot="state-mark"]')?.getAttribute("data-state")).toBe("needsYou");
    expect(shell.argsOf("sync_claim")).toEqual([]);
    expect(claimButton(ADA).className).not.toContain("border-gold-dim");

    fireEvent.click(chip(ADA, "Healer"));
    expect(lineOf(ADA)).toBeNull();
    expect(chip(ADA, "Healer").getAttribute("aria-checked")).toBe("true");
    expect(claimButton(ADA).className).toContain("border-gold-dim");
  });

  test("the chips are named by the character and the Role label", () => {
    render(<Page initial={[ADA]} />);
    expect(inCard(ADA).getByRole("radiogroup", { name: "Ada Mage Role" })).toBeTruthy();
  });

  test("a claim taken: busy and held while it runs, the card turns to Pending with the focus on it", async () => {
    const held = holdCalls(shell, "sync_claim");
    render(<Page initial={[ADA, BO]} />);
    fireEvent.click(chip(ADA, "Tank"));
    fireEvent.click(claimButton(ADA));
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(held.map((call) => call.args)).toEqual([{ guid: ADA.guid, role: "tank" }]);

    const button = claimButton(ADA);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.querySelector('[data-slot="spinner"]')).not.toBeNull();
    const shown = [...button.querySelectorAll(":scope > span > span")].filter((label) => !label.classList.contains("invisible"));
    expect(shown.map((label) => label.textContent)).toEqual(["Claiming…"]);
    expect(inCard(ADA).getAllByRole("radio").every((radio) => (radio as HTMLButtonElement).disabled)).toBe(true);
    expect(inCard(BO).getAllByRole("radio").some((radio) => (radio as HTMLButtonElement).disabled)).toBe(false);

    listed = [{ ...ADA, standing: "waiting" }, BO];
    held[0]!.answer(null);
    await settle();
    expect(card(ADA).querySelector('[data-slot="standing-line"]')?.textContent).toBe("Pending");
    expect(inCard(ADA).queryByRole("button")).toBeNull();
    expect(document.activeElement).toBe(card(ADA));
  });

  test("a refused claim closes the card on its line, focuses the card and brings the line into view; the link opens the profile", async () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    shell.fail("sync_claim", "refused");
    render(<Page initial={[ADA]} />);
    fireEvent.click(chip(ADA, "Ranged"));
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(inCard(ADA).queryAllByRole("radio")).toEqual([]);
    expect(inCard(ADA).queryByRole("button", { name: /^Claim/ })).toBeNull();
    expect(lineOf(ADA)?.textContent).toBe("Couldn't claim Ada. Claim it on your profile on the web.");
    expect(document.activeElement).toBe(card(ADA));
    await nextFrame();
    expect(scrolled.mock.contexts).toContain(lineOf(ADA));
    expect(scrolled).toHaveBeenCalledWith({ block: "nearest", behavior: "instant" });

    fireEvent.click(inCard(ADA).getByRole("button", { name: "your profile on the web" }));
    await settle();
    expect(shell.argsOf("sync_open_profile")).toEqual([{}]);
    expect(shell.argsOf("sync_characters")).toEqual([]);
  });

  test("a failed claim says so under the button, which keeps the focus and may be pressed again", async () => {
    shell.fail("sync_claim", "failed");
    render(<Page initial={[ADA]} />);
    fireEvent.click(chip(ADA, "Melee"));
    claimButton(ADA).focus();
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(lineOf(ADA)?.textContent).toBe("Something went wrong.");
    expect(document.activeElement).toBe(claimButton(ADA));
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(shell.argsOf("sync_claim")).toHaveLength(2);
  });

  test("the line stays in place but unseen while the next claim runs", async () => {
    const held = holdCalls(shell, "sync_claim");
    render(<Page initial={[ADA]} />);
    fireEvent.click(chip(ADA, "Melee"));
    fireEvent.click(claimButton(ADA));
    await settle();
    held[0]!.fail("failed");
    await settle();
    fireEvent.click(claimButton(ADA));
    await settle();
    expect(lineOf(ADA)?.classList.contains("invisible")).toBe(true);
    expect(lineOf(ADA)?.getAttribute("aria-hidden")).toBe("true");
  });

  test("signed out while a claim runs: its answer changes nothing on the cards", async () => {
    const held = holdCalls(shell, "sync_claim");
    render(<Page initial={[ADA]} />);
    fireEvent.click(chip(ADA, "Tank"));
    fireEvent.click(claimButton(ADA));
    await settle();
    act(() => claimStore.clear());
    held[0]!.fail("refused");
    await settle();
    expect(lineOf(ADA)).toBeNull();
    expect(chip(ADA, "Tank").getAttribute("aria-checked")).toBe("false");
    expect(claimButton(ADA).getAttribute("aria-busy")).toBeNull();
  });

  test("after a claim taken, a click at the same spot on what took its place is dropped for a second", async () => {
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    listed = [{ ...ADA, standing: "waiting" }, BO];
    render(<Page initial={[ADA, BO]} />);
    fireEvent.click(chip(ADA, "Tank"));
    shell.answer("sync_claim", null);
    const spot = { clientX: 40, clientY: 60 };
    fireEvent.pointerDown(claimButton(ADA), { button: 0, ...spot });
    fireEvent.click(claimButton(ADA), { detail: 1, ...spot });
    await settle();
    expect(document.activeElement).toBe(card(ADA));

    // Bo's chip stands where Ada's button was.
    const press = () => {
      fireEvent.pointerDown(chip(BO, "Healer"), { button: 0, ...spot });
      fireEvent.click(chip(BO, "Healer"), { detail: 1, ...spot });
    };
    now += 900;
    press();
    expect(chip(BO, "Healer").getAttribute("aria-checked")).toBe("false");
    now += 200;
    press();
    expect(chip(BO, "Healer").getAttribute("aria-checked")).toBe("true");
  });
});
