import { describe, expect, test } from "vitest";

import { installAt, noUploads, savedFile, viewOf } from "../../tests/sync/fixtures";
import {
  accountRows,
  accountsInFolder,
  accountStatus,
  accountValue,
  asksQuestions,
  copyChoiceLabel,
  copyLabel,
  copyLines,
  copyQuestionIds,
  copyQuestionText,
  earlierCopy,
  folderLabel,
  inboxBlocked,
  installFolder,
  installQuestions,
  lastUploadAt,
  pathInside,
  setAsidePaths,
  shownQuestions,
  standsForInstall,
  syncedAgo,
  yoursAfterCopy,
  yoursQuestionText,
  type CopyQuestion,
  type ShownQuestion,
} from "./installs";
import { countWord, listing } from "./texts";
import type { InstallsView, InstallView, SyncNotice, UploadsView } from "./views";

const WOW = "C:\\Program Files (x86)\\World of Warcraft";
const WOW2 = "D:\\Games\\World of Warcraft";
const WINE = "/home/ada/Games/wow/drive_c/Program Files (x86)/World of Warcraft";

const retail = (wow: string) => `${wow}${wow.startsWith("/") ? "/" : "\\"}_retail_`;
const classic = (wow: string) => `${wow}${wow.startsWith("/") ? "/" : "\\"}_classic_`;

// A question list as short text: kind, install id, and the played copy or label.
function summary(questions: readonly ShownQuestion[]): string[] {
  return questions.map((question) => {
    if (question.kind === "copy") {
      const played = question.played === null ? "" : ` played ${question.played.path}`;
      return `copy ${question.installId} of ${question.copies.length}${played}`;
    }
    return `${question.kind} ${question.install.installId}${question.played === null ? "" : ` played ${question.played}`}`;
  });
}

const firstCopyQuestion = (view: InstallsView) => installQuestions(view).find((q) => q.kind === "copy") as CopyQuestion;

describe("labels", () => {
  test.each([
    ["flavour names when they tell the copies apart", [retail(WOW), classic(WOW)], ["ACC", "ACC"], ["_retail_", "_classic_"]],
    [
      "full folder paths for alike flavour folders in two World of Warcraft folders",
      [retail(WOW), retail(WOW2)],
      ["ACC", "ACC"],
      [retail(WOW), retail(WOW2)],
    ],
    ["full folder paths on the host's own paths", [retail(WINE), retail("/mnt/games/wow")], ["ACC", "ACC"], [retail(WINE), "/mnt/games/wow/_retail_"]],
    [
      "the account in parentheses for mixed accounts",
      [retail(WOW), retail(WOW2)],
      ["ACC", "OTHER"],
      [`${retail(WOW)} (ACC)`, `${retail(WOW2)} (OTHER)`],
    ],
    ["flavour names with mixed accounts", [retail(WOW), classic(WOW)], ["A1", "A2"], ["_retail_ (A1)", "_classic_ (A2)"]],
    ["flavour names compared without case", [retail(WOW), `${WOW2}\\_RETAIL_`], ["ACC", "ACC"], [retail(WOW), `${WOW2}\\_RETAIL_`]],
  ])("copyLabel: %s", (_, folders, accounts, labels) => {
    const set = folders.map((folder, i) => installAt(folder, accounts[i]!, { installId: "one" }));
    expect(set.map((install) => copyLabel(install, set, folders))).toEqual(labels);
  });

  test.each([
    ["no other chosen folder of its name", [retail(WOW), classic(WOW2)], "_retail_"],
    ["another chosen folder of its name", [retail(WOW), retail(WOW2)], retail(WOW)],
    ["another chosen folder of its name, written in capitals", [retail(WOW), `${WOW2}\\_Retail_`], retail(WOW)],
    ["its own folder written with slashes and a trailing one", ["c:/program files (x86)/world of warcraft/_retail_/"], "_retail_"],
    ["no chosen folder at all", [], "_retail_"],
  ])("folderLabel of an install alone, with %s", (_, folders, label) => {
    const install = installAt(retail(WOW), "ACC");
    expect(folderLabel(install, [install], folders)).toBe(label);
  });

  test.each([
    ["a Windows path", savedFile(retail(WOW), "ACC"), retail(WOW)],
    ["a host path", savedFile(retail(WINE), "ACC"), retail(WINE)],
    ["a path with mixed separators", "C:\\Games/WoW\\_retail_/WTF\\Account/ACC/x.lua", "C:\\Games/WoW\\_retail_"],
    ["a path whose account folders are not written as the game writes them", "C:\\WoW\\_retail_\\wtf\\account\\ACC\\x.lua", "C:\\WoW\\_retail_\\wtf\\account\\ACC\\x.lua"],
  ])("installFolder of %s", (_, path, folder) => {
    expect(installFolder(installAt("X", "ACC", { path }))).toBe(folder);
  });

  test.each([
    [[], ""],
    [["A"], "A"],
    [["A", "B"], "A and B"],
    [["A", "B", "C"], "A, B and C"],
  ])("listing %j is %j", (items, text) => {
    expect(listing(items)).toBe(text);
  });

  test.each([
    [1, "one"],
    [3, "three"],
    [10, "ten"],
    [11, "11"],
    [0, "0"],
  ])("countWord(%i) is %j", (count, word) => {
    expect(countWord(count)).toBe(word);
  });
});

describe("earlierCopy", () => {
  const first = installAt(retail(WOW), "ACC", { characters: ["Ayla"], answer: true, live: false, elsewhere: "x" });

  test.each([
    ["a Windows path", savedFile(`${WOW2}\\_classic_`, "OLD"), "_classic_", "OLD"],
    ["a host path", savedFile(classic(WINE), "OLD"), "_classic_", "OLD"],
    ["account folders in other letter case", "C:\\WoW\\_classic_\\wtf\\ACCOUNT\\old\\SavedVariables\\T.lua", "_classic_", "old"],
    ["no further separator after the account", "C:\\WoW\\_classic_\\WTF\\Account\\OLD", "", ""],
    ["no account folder", "C:\\WoW\\_classic_\\TessaryKeepmark.lua", "", ""],
    ["no folder before the account folders", "WTF\\Account\\OLD\\SavedVariables\\T.lua", "", ""],
  ])("from %s", (_, elsewhere, flavor, account) => {
    expect(earlierCopy(first, elsewhere)).toEqual({
      installId: first.installId,
      path: elsewhere,
      flavor,
      account,
      characters: [],
      answer: null,
      copies: [],
      live: false,
      chosen: true,
      elsewhere: null,
    });
  });
});

describe("questions", () => {
  const yoursA = installAt(retail(WOW), "A");
  const answeredA = installAt(retail(WOW), "A", { answer: true });
  const copyB = [
    installAt(retail(WOW), "B", { live: false }),
    installAt(classic(WOW), "B", { live: false }),
  ];
  const chosenB = [
    installAt(retail(WOW), "B", { live: false }),
    installAt(classic(WOW), "B", { chosen: true }),
  ];
  const moved = (live: boolean) =>
    installAt(retail(WOW), "B", { live, elsewhere: savedFile(classic(WOW), "B") });

  test.each([
    ["one live unanswered install", [yoursA], ["yours id-A"]],
    ["one answered install", [answeredA], []],
    ["two copies, none chosen", copyB, ["copy id-B of 2"]],
    ["two copies, one chosen", chosenB, ["yours id-B"]],
    ["a chosen copy no longer read", [moved(false)], [`copy id-B of 1 played ${savedFile(classic(WOW), "B")}`]],
    ["copies of several ids, in view order", [yoursA, ...copyB, installAt(classic(WOW), "C")], ["yours id-A", "copy id-B of 2", "yours id-C"]],
  ])("installQuestions: %s", (_, installs, expected) => {
    expect(summary(installQuestions(viewOf(installs)))).toEqual(expected);
  });

  test("a copy question holds every install of its id and the view's folders", () => {
    const view = viewOf([copyB[0]!, yoursA, copyB[1]!], { folders: ["F"] });
    const question = firstCopyQuestion(view);
    expect(question.copies).toEqual([view.installs[0], view.installs[2]]);
    expect(question.folders).toEqual(["F"]);
  });

  const chosenLive = (answer: boolean | null) => [
    installAt(retail(WOW), "B", { live: false }),
    installAt(classic(WOW), "B", { chosen: true, answer }),
  ];
  test.each([
    ["a copy chosen in this questioning, unanswered", chosenLive(null), ["id-B"], ["id-B"], ["yours id-B played _classic_"]],
    ["a copy chosen before, unanswered", chosenLive(null), ["id-B"], [], ["yours id-B"]],
    ["a copy chosen in this questioning, answered", chosenLive(true), ["id-B"], ["id-B"], ["answered id-B played _classic_"]],
    ["an answered install that was asked", [answeredA], ["id-A"], [], ["answered id-A"]],
    ["an answered install that was never asked", [answeredA], [], [], []],
    ["an answered install that was asked, not live", [installAt(retail(WOW), "A", { answer: false, live: false })], ["id-A"], [], []],
    ["open and answered ones in the order of their first install", [...copyB, answeredA], ["id-A"], [], ["copy id-B of 2", "answered id-A"]],
  ])("shownQuestions: %s", (_, installs, asked, copies, expected) => {
    expect(summary(shownQuestions(viewOf(installs), new Set(asked), new Set(copies)))).toEqual(expected);
  });

  test("the chosen label of a copy chosen among alike flavour folders is its full folder", () => {
    const view = viewOf([installAt(retail(WOW), "B", { live: false }), installAt(retail(WOW2), "B", { chosen: true })]);
    expect(summary(shownQuestions(view, new Set(), new Set(["id-B"])))).toEqual([`yours id-B played ${retail(WOW2)}`]);
  });

  const views: Record<string, InstallView[]> = {
    yours: [yoursA],
    copy: copyB,
    "a moved copy": [moved(false)],
    "yours and copy": [yoursA, ...copyB],
    nothing: [answeredA],
  };
  test.each([
    ["yours", null, true, []],
    ["yours", [], false, []],
    ["yours", ["id-A"], true, ["id-A"]],
    ["yours", ["id-B"], false, []],
    ["copy", null, true, []],
    ["copy", [], true, []],
    ["copy", ["id-B"], false, []],
    ["a moved copy", null, false, []],
    ["a moved copy", [], false, []],
    ["yours and copy", ["id-B"], false, []],
    ["yours and copy", ["id-A", "id-B"], true, ["id-A"]],
    ["nothing", null, false, []],
  ])("signed in, %s with left %j: asks %s, yours after copy %j", (name, left, asks, after) => {
    const view = viewOf(views[name]!);
    const set = left === null ? null : new Set(left);
    expect(asksQuestions(view, set)).toBe(asks);
    expect([...yoursAfterCopy(view, set)]).toEqual(after);
  });

  test.each([null, [], ["id-A"], ["id-B"]])("signed out with left %j: asks nothing", (left) => {
    const view = viewOf([yoursA, ...copyB], { signedIn: false });
    const set = left === null ? null : new Set(left);
    expect(asksQuestions(view, set)).toBe(false);
    expect(yoursAfterCopy(view, set).size).toBe(0);
  });

  test("copyLines: one per copy question with its first copy's account, none signed out", () => {
    const installs = [installAt(classic(WOW), "B1", { installId: "id-B", live: false }), yoursA, installAt(retail(WOW), "B2", { installId: "id-B", live: false }), moved(false)];
    expect(copyLines(viewOf(installs))).toEqual([
      { installId: "id-B", account: "B1" },
    ]);
    const withMoved = [installs[0]!, installs[2]!, installAt(retail(WOW2), "M", { installId: "id-M", live: false, elsewhere: "E" })];
    expect(copyLines(viewOf(withMoved))).toEqual([
      { installId: "id-B", account: "B1" },
      { installId: "id-M", account: "M" },
    ]);
    expect(copyLines(viewOf(installs, { signedIn: false }))).toEqual([]);
  });

  test("copyQuestionIds: the install ids of the copy questions alone", () => {
    const questions = shownQuestions(viewOf([yoursA, ...copyB, moved(false)]), new Set(), new Set());
    expect([...copyQuestionIds(questions)]).toEqual(["id-B"]);
    expect(copyQuestionIds([]).size).toBe(0);
  });
});

describe("question texts", () => {
  const flavours = (count: number) => Array.from({ length: count }, (_, i) => `${WOW}\\_f${i + 1}_`);
  const copiesIn = (folders: string[], accounts?: string[]) =>
    viewOf(folders.map((folder, i) => installAt(folder, accounts?.[i] ?? "ACC", { installId: "one", live: false })));

  test.each([
    ["two copies", copiesIn([retail(WOW), classic(WOW)]), "ACC is in two folders: _retail_ and _classic_. Which one do you play?"],
    ["three copies", copiesIn(flavours(3)), "ACC is in three folders: _f1_, _f2_ and _f3_. Which one do you play?"],
    [
      "eleven copies",
      copiesIn(flavours(11)),
      "ACC is in 11 folders: _f1_, _f2_, _f3_, _f4_, _f5_, _f6_, _f7_, _f8_, _f9_, _f10_ and _f11_. Which one do you play?",
    ],
    [
      "copies of mixed accounts",
      copiesIn([retail(WOW), classic(WOW)], ["A1", "A2"]),
      "The same WoW account is in two folders: _retail_ (A1) and _classic_ (A2). Which one do you play?",
    ],
    [
      "copies in alike flavour folders",
      copiesIn([retail(WOW), retail(WOW2)]),
      `ACC is in two folders: ${retail(WOW)} and ${retail(WOW2)}. Which one do you play?`,
    ],
  ])("a copy question of %s", (_, view, text) => {
    expect(copyQuestionText(firstCopyQuestion(view))).toBe(text);
  });

  const movedView = (copies: [string, string][], from: string, account = "ACC") =>
    viewOf(
      copies.map(([folder, acc]) =>
        installAt(folder, acc, { installId: "one", live: false, elsewhere: savedFile(from, account) }),
      ),
    );
  test.each([
    ["to one copy", movedView([[retail(WOW), "ACC"]], classic(WOW)), "You played ACC in _classic_. Do you play it in _retail_ now?", ["I play _retail_"]],
    [
      "to one copy of another account",
      movedView([[retail(WOW), "NEW"]], classic(WOW), "OLD"),
      "You played this WoW account in _classic_ (OLD). Do you play it in _retail_ (NEW) now?",
      ["I play _retail_ (NEW)"],
    ],
    [
      "to one copy in a flavour folder of the same name",
      movedView([[retail(WOW), "ACC"]], retail(WOW2)),
      `You played ACC in ${retail(WOW2)}. Do you play it in ${retail(WOW)} now?`,
      [`I play ${retail(WOW)}`],
    ],
    [
      "to several copies",
      movedView([[retail(WOW), "ACC"], [`${WOW}\\_ptr_`, "ACC"]], classic(WOW)),
      "You played ACC in _classic_. Which copy do you play now?",
      ["I play _retail_", "I play _ptr_"],
    ],
    [
      "to several copies of mixed accounts",
      movedView([[retail(WOW), "ACC"], [`${WOW}\\_ptr_`, "TWO"]], classic(WOW)),
      "You played this WoW account in _classic_ (ACC). Which copy do you play now?",
      ["I play _retail_ (ACC)", "I play _ptr_ (TWO)"],
    ],
  ])("a copy question of a move %s", (_, view, text, buttons) => {
    const question = firstCopyQuestion(view);
    expect(copyQuestionText(question)).toBe(text);
    expect(question.copies.map((copy) => `I play ${copyChoiceLabel(question, copy)}`)).toEqual(buttons);
  });

  test.each([
    [["Ayla", "Brom"], "ACC: Ayla, Brom. Upload as yours?"],
    [[], "Upload ACC as yours?"],
  ])("a yours question with characters %j", (characters, text) => {
    expect(yoursQuestionText(installAt(retail(WOW), "ACC", { characters }))).toBe(text);
  });
});

describe("account status", () => {
  const uploads = (notices: SyncNotice[], lastUploads: Record<string, number> = {}): UploadsView => ({ notices, lastUploads, ready: true });
  const other: SyncNotice = { kind: "anotherMember", account: "X", installId: "id-X" };
  const mine: SyncNotice = { kind: "anotherMember", account: "ACC", installId: "id-ACC" };
  const single = (fields: Partial<InstallView>) => installAt(retail(WOW), "ACC", fields);

  test.each([
    ["copies, not chosen, unanswered", single({ copies: ["p"] }), noUploads, "copyUnchosen"],
    ["copies, not chosen, answered but not live", single({ copies: ["p"], answer: true, live: false }), noUploads, "copyUnchosen"],
    ["a chosen copy no longer read", single({ elsewhere: "E", answer: true, live: false }), noUploads, "copyUnchosen"],
    ["copies, not chosen, answered and live", single({ copies: ["p"], answer: true }), noUploads, "neverSynced"],
    ["copies, chosen, unanswered", single({ copies: ["p"], chosen: true }), noUploads, "notYours"],
    ["yours, never uploaded", single({ answer: true }), uploads([other], { "id-X": 5 }), "neverSynced"],
    ["yours, uploaded", single({ answer: true }), uploads([other], { "id-ACC": 5 }), "synced"],
    ["yours, another member's", single({ answer: true }), uploads([mine], { "id-ACC": 5 }), "anotherMember"],
    ["not yours", single({ answer: false }), uploads([mine], { "id-ACC": 5 }), "notYours"],
    ["unanswered", single({}), noUploads, "notYours"],
  ])("%s: %s", (_, install, view, status) => {
    expect(accountStatus(install, view)).toBe(status);
  });

  test.each([
    [single({ answer: true }), uploads([], { "id-ACC": 1_000 }), "Synced 5 min ago"],
    [single({ answer: true }), noUploads, "Not synced yet"],
    [single({ copies: ["p"] }), noUploads, "Copy not chosen yet"],
    [single({ answer: false }), noUploads, "Not uploaded as yours"],
    [single({ answer: true }), uploads([mine]), "Synced by another member"],
  ])("accountValue %#: %s", (install, view, value) => {
    expect(accountValue(install, view, 1_300)).toBe(value);
  });

  const MIN = 60;
  const HOUR = 60 * MIN;
  test.each([
    ["a time in the future", -5 * MIN, "Synced just now"],
    ["59 s", 59, "Synced just now"],
    ["60 s", MIN, "Synced 1 min ago"],
    ["59 min", 59 * MIN + 59, "Synced 59 min ago"],
    ["60 min", HOUR, "Synced 1 h ago"],
    ["23 h 59 min", 24 * HOUR - MIN, "Synced 23 h ago"],
    ["24 h", 24 * HOUR, "Synced 1 day ago"],
    ["47 h", 47 * HOUR, "Synced 1 day ago"],
    ["48 h", 48 * HOUR, "Synced 2 days ago"],
  ])("syncedAgo after %s", (_, age, text) => {
    const now = 1_700_000_000;
    expect(syncedAgo(now - age, now)).toBe(text);
  });

  test.each([
    [{}, null],
    [{ a: 5 }, 5],
    [{ a: 5, b: 9, c: 7 }, 9],
  ])("lastUploadAt of %j is %j", (lastUploads, at) => {
    expect(lastUploadAt(uploads([], lastUploads))).toBe(at);
  });

  const folderNotice = (kind: "inboxHeld" | "inboxReadOnly" | "inboxNoAccess" | "inboxNotInstalled"): SyncNotice => ({
    kind,
    folder: "_retail_",
    path: retail(WOW),
  });
  test.each([
    ["no view", null, false],
    ["no notices", noUploads, false],
    ["a held file", uploads([other, folderNotice("inboxHeld")]), true],
    ["a read-only file", uploads([folderNotice("inboxReadOnly")]), true],
    ["a refused folder", uploads([folderNotice("inboxNoAccess")]), true],
    ["the addon missing", uploads([folderNotice("inboxNotInstalled")]), false],
    ["bad guild data", uploads([{ kind: "inboxInvalid", previous: true }, { kind: "unreachable" }]), false],
  ])("inboxBlocked with %s: %s", (_, view, blocked) => {
    expect(inboxBlocked(view)).toBe(blocked);
  });
});

describe("folder filters", () => {
  test.each([
    ["a file inside", savedFile(retail(WOW), "A"), retail(WOW), true],
    ["the folder itself", retail(WOW), retail(WOW), false],
    ["the folder itself, written otherwise", `${retail(WOW)}\\`, "c:/program files (x86)/world of warcraft/_retail_", false],
    ["a sibling whose name begins with the folder's", `${retail(WOW)}2\\x`, retail(WOW), false],
    ["a host path inside", savedFile(retail(WINE), "A"), `${retail(WINE)}/`, true],
    ["in other letter case", "C:\\PROGRAM FILES (X86)\\WORLD OF WARCRAFT\\_RETAIL_\\x", retail(WOW), true],
    ["another folder", savedFile(classic(WOW), "A"), retail(WOW), false],
  ])("pathInside: %s", (_, path, folder, inside) => {
    expect(pathInside(path, folder)).toBe(inside);
  });

  // id-A live in _retail_ and set aside in _classic_; id-B a copy in both,
  // neither live; id-C alone in _classic_.
  const view = viewOf([
    installAt(retail(WOW), "A"),
    installAt(classic(WOW), "A", { live: false }),
    installAt(retail(WOW), "B", { live: false }),
    installAt(classic(WOW), "B", { live: false }),
    installAt(classic(WOW), "C"),
  ]);
  const [a1, a2, b1, b2, c] = view.installs;

  test("standsForInstall: the live one, or every one of an id none of which is live", () => {
    expect(view.installs.map((install) => standsForInstall(install, view))).toEqual([true, false, true, true, true]);
  });

  test.each([
    ["nothing kept", [], [b2, c]],
    ["a set-aside install kept, written otherwise", [a2!.path.toLowerCase().replaceAll("\\", "/")], [a2, b2, c]],
    ["a path of another folder kept", [a1!.path], [b2, c]],
  ])("accountsInFolder of _classic_ with %s", (_, keep, expected) => {
    expect(accountsInFolder(classic(WOW), view, keep)).toEqual(expected);
  });

  test("setAsidePaths: the paths of the set whose installs do not stand for their id", () => {
    expect(setAsidePaths(view, [a1!.path, a2!.path.toUpperCase(), b1!.path, c!.path, "C:\\elsewhere"])).toEqual([a2!.path]);
    expect(setAsidePaths(view, [])).toEqual([]);
  });
});

describe("accountRows", () => {
  test("one row per install id: copies not chosen and asked installs wait, the others are switches", () => {
    const view = viewOf(
      [
        installAt(retail(WOW), "A", { answer: true, characters: ["Ayla", "Brom"] }),
        installAt(retail(WOW), "B", { characters: ["Cato"] }),
        installAt(retail(WOW), "C", { live: false, characters: ["Dara"] }),
        installAt(classic(WOW), "C", { live: false }),
        installAt(retail(WOW2), "D1", { installId: "id-D", live: false }),
        installAt(classic(WOW), "D2", { installId: "id-D", live: false }),
        installAt(classic(WOW), "E", { answer: false }),
        installAt(retail(WOW), "F", { installId: "id-E", live: false }),
      ],
      { folders: [retail(WOW), classic(WOW)] },
    );
    expect(accountRows(view, new Set(["id-B", "id-C"]))).toEqual([
      { kind: "switch", installId: "id-A", path: view.installs[0]!.path, label: "Upload A in _retail_ as mine", on: true },
      { kind: "waiting", installId: "id-B", label: "B in _retail_", characters: ["Cato"], value: "Waiting on your answer" },
      { kind: "waiting", installId: "id-C", label: "C in _retail_ and _classic_", characters: ["Dara"], value: "Copy not chosen yet" },
      {
        kind: "waiting",
        installId: "id-D",
        // Another chosen folder is named _retail_ too.
        label: `The same WoW account in ${retail(WOW2)} (D1) and _classic_ (D2)`,
        characters: [],
        value: "Copy not chosen yet",
      },
      { kind: "switch", installId: "id-E", path: view.installs[6]!.path, label: "Upload E in _classic_ as mine", on: false },
    ]);
  });

  test("an unasked live install is a switch, off until answered yours; its label tells alike chosen folders apart", () => {
    const install = installAt(retail(WOW), "A");
    const view = viewOf([install], { folders: [retail(WOW), retail(WOW2)] });
    expect(accountRows(view, new Set())).toEqual([
      { kind: "switch", installId: "id-A", path: install.path, label: `Upload A in ${retail(WOW)} as mine`, on: false },
    ]);
  });

  test("no installs, no rows", () => {
    expect(accountRows(viewOf([]), new Set(["id-A"]))).toEqual([]);
  });
});
