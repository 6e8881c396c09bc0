import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";

import { WhatUploadsDisclosure } from "./WhatUploadsDisclosure";

afterEach(cleanup);

const PARAGRAPHS = [
  "Tessary uploads everything the addon records in game: your characters' details, gear, bags and gold, bank, the items and gold in their mail, talents, professions, lockouts, played time and where they play; the guild roster, bank, officer notes and polls; and the guild's loot, raids, PvP, events, notes and the rest. Gold you receive uploads with who gave it, by trade or mail, which only officers see. It never uploads chat, whispers, a mail's subject or text, or another guild's data.",
  "From WoW's chat log, only the lines Tessary Keepmark tags from your own characters: your sim requests. Every other line is skipped unread.",
];

test("closed on arrival; a press opens the block its button controls, a second press closes it", () => {
  const { unmount } = render(<WhatUploadsDisclosure />);
  const button = screen.getByRole("button", { name: "What Tessary uploads" });
  const block = () => document.getElementById(button.getAttribute("aria-controls")!);
  expect(button.getAttribute("aria-controls")).toBe("what-tessary-uploads");
  expect(button.getAttribute("aria-expanded")).toBe("false");
  expect(block()).toBeNull();

  fireEvent.click(button);
  expect(button.getAttribute("aria-expanded")).toBe("true");
  expect([...block()!.querySelectorAll("p")].map((p) => p.textContent)).toEqual(PARAGRAPHS);

  fireEvent.click(button);
  expect(button.getAttribute("aria-expanded")).toBe("false");
  expect(block()).toBeNull();

  // Shown anew, it is closed again.
  fireEvent.click(button);
  unmount();
  render(<WhatUploadsDisclosure />);
  expect(screen.getByRole("button", { name: "What Tessary uploads" }).getAttribute("aria-expanded")).toBe("false");
});
