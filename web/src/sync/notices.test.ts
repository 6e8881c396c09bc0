import { describe, expect, test } from "vitest";

import { NOTICE_MARKS, noticePieces, noticeText, withSubject, type NoticePiece } from "./notices";
import type { SyncNotice } from "./views";

const RETAIL = "C:\\Program Files (x86)\\World of Warcraft\\_retail_";
const OTHER_RETAIL = "D:\\Games\\World of Warcraft\\_retail_";
const HOST_RETAIL = "/home/ada/Games/wow/drive_c/World of Warcraft/_retail_";
const CLASSIC = "C:\\Program Files (x86)\\World of Warcraft\\_classic_";

const at = (kind: "inboxHeld" | "inboxReadOnly" | "inboxNoAccess" | "inboxNotInstalled", path = RETAIL) =>
  ({ kind, folder: path.split(/[\\/]/).at(-1)!, path }) as SyncNotice;
const of = (kind: "anotherMember" | "copied" | "notAccepted" | "tooLarge") =>
  ({ kind, account: "ADA#1", installId: "i-1" }) as SyncNotice;

describe("noticeText: every kind's subject, text and mark", () => {
  test.each<[SyncNotice, string | null, string, string]>([
    [of("anotherMember"), null, "ADA#1 is synced by another member.", "off"],
    [of("copied"), "ADA#1", "Copied from another PC. Type /tkm sync newid in game, then /reload.", "needsYou"],
    [
      of("notAccepted"),
      "ADA#1",
      "Tessary can't take these uploads yet. They stay in game until Tessary is updated.",
      "waiting",
    ],
    [of("tooLarge"), "ADA#1", "One upload is too big for Tessary. It stays in game.", "waiting"],
    [
      { kind: "waiting", account: "ADA#1", installId: "i-1", count: 1 },
      "ADA#1",
      "1 upload waiting on Tessary.",
      "waiting",
    ],
    [
      { kind: "waiting", account: "ADA#1", installId: "i-1", count: 12 },
      "ADA#1",
      "12 uploads waiting on Tessary.",
      "waiting",
    ],
    [{ kind: "forbidden" }, null, "Your membership isn't accepted yet. Ask an officer.", "needsYou"],
    [{ kind: "updateRequired" }, null, "Tessary is too old to sync. Update it.", "needsYou"],
    [{ kind: "unreachable" }, null, "Can't reach Tessary. Still trying.", "waiting"],
    [
      { kind: "inboxInvalid", previous: true },
      null,
      "Couldn't update the guild's data in game. The addon keeps what it has.",
      "waiting",
    ],
    [{ kind: "inboxInvalid", previous: false }, null, "Couldn't get the guild's data in game yet.", "waiting"],
    [at("inboxHeld"), "_retail_", "WoW or another program is blocking Tessary. Trying again in a minute.", "waiting"],
    [
      at("inboxReadOnly"),
      "_retail_",
      "Data.lua in Interface/AddOns/TessaryKeepmark_Data is read-only. Make the file writable, then Sync now.",
      "needsYou",
    ],
    [at("inboxNoAccess"), "_retail_", "Can't write to your AddOns folder. Make it writable, then Sync now.", "needsYou"],
    [at("inboxNotInstalled"), "_retail_", "Tessary Keepmark isn't installed here.", "waiting"],
    [
      { kind: "notKept", cause: "No space left on device (os error 28)" },
      null,
      "Tessary can't save what it has uploaded (No space left on device), so it would upload it again. Free some disk space or make the data folder writable.",
      "needsYou",
    ],
  ])("%o", (notice, about, text, mark) => {
    expect(noticeText(notice, [RETAIL, CLASSIC])).toEqual({ about, text });
    expect(NOTICE_MARKS[notice.kind]).toBe(mark);
  });

  test("the shown text is the subject, a colon and the text, or the text alone", () => {
    expect(withSubject(noticeText(of("tooLarge")))).toBe("ADA#1: One upload is too big for Tessary. It stays in game.");
    expect(withSubject(noticeText(of("anotherMember")))).toBe("ADA#1 is synced by another member.");
  });
});

describe("a folder notice names its folder unless another folder shown has its name", () => {
  test.each<[string, string, readonly string[], string]>([
    ["no folders given", RETAIL, [], "_retail_"],
    ["only its own folder", RETAIL, [RETAIL], "_retail_"],
    ["its own folder in another spelling", RETAIL, [`${RETAIL.toUpperCase()}\\`, CLASSIC], "_retail_"],
    ["a folder of another name", RETAIL, [RETAIL, CLASSIC], "_retail_"],
    ["a _retail_ in another World of Warcraft folder", RETAIL, [RETAIL, OTHER_RETAIL], RETAIL],
    ["the other one, the other way round", OTHER_RETAIL, [RETAIL, OTHER_RETAIL], OTHER_RETAIL],
    ["the same name in other letter case", RETAIL, ["D:\\WoW\\_RETAIL_"], RETAIL],
    ["host paths with forward slashes", HOST_RETAIL, [HOST_RETAIL, `${HOST_RETAIL}/`, RETAIL], HOST_RETAIL],
    ["a host path that is the same folder", HOST_RETAIL, [`${HOST_RETAIL}/`], "_retail_"],
  ])("%s", (_, path, folders, about) => {
    for (const kind of ["inboxHeld", "inboxReadOnly", "inboxNoAccess", "inboxNotInstalled"] as const) {
      expect(noticeText(at(kind, path), folders).about).toBe(about);
    }
  });
});

const text = (value: string): NoticePiece => ({ kind: "text", text: value });
const chip = (command: string, punctuation = "", gapBefore = false, gapAfter = false): NoticePiece => ({
  kind: "command",
  command,
  punctuation,
  gapBefore,
  gapAfter,
});

describe("noticePieces cuts a text at its in-game commands", () => {
  test.each<[string, string, NoticePiece[]]>([
    ["no command: the text unchanged", "Can't reach Tessary. Still trying.", [text("Can't reach Tessary. Still trying.")]],
    [
      "the copied text: two chips, the full stop after the second, the comma in place",
      "Copied from another PC. Type /tkm sync newid in game, then /reload.",
      [
        text("Copied from another PC. Type "),
        chip("/tkm sync newid"),
        text(" in game, then "),
        chip("/reload", ".", false, true),
      ],
    ],
    ["a command alone", "/reload", [chip("/reload")]],
    ["a run of punctuation goes with the chip", "Now /reload?!. Done", [text("Now "), chip("/reload", "?!.", false, true), text(" Done")]],
    ["punctuation after a space stays in the text", "Type /reload , then", [text("Type "), chip("/reload"), text(" , then")]],
    ["text touching both sides gets both gaps", "x/reloady", [text("x"), chip("/reload", "", true, true), text("y")]],
    [
      "the earlier command first, matched literally",
      "/reload then /tkm sync newid; /tkm sync newID",
      [chip("/reload"), text(" then "), chip("/tkm sync newid", ";", false, true), text(" /tkm sync newID")],
    ],
    ["back to back", "/reload/reload", [chip("/reload", "", false, false), chip("/reload")]],
    ["a tab before and a newline after leave no gap", "Type\t/reload\nnow", [text("Type\t"), chip("/reload"), text("\nnow")]],
    ["a no-break space counts as white space", "Type\u00a0/reload\u00a0now", [text("Type\u00a0"), chip("/reload"), text("\u00a0now")]],
  ])("%s", (_, input, pieces) => {
    expect(noticePieces(input)).toEqual(pieces);
  });

  test("the pieces put together give the text back", () => {
    const input = "a /reload, b/tkm sync newid. c /reload";
    const joined = noticePieces(input)
      .map((piece) => (piece.kind === "text" ? piece.text : piece.command + piece.punctuation))
      .join("");
    expect(joined).toBe(input);
  });
});
