import { describe, expect, test } from "vitest";

import { addonFolder } from "../../tests/addon/fixtures";
import { installAt, noUploads, viewOf } from "../../tests/sync/fixtures";
import type { AddonFolderView } from "../addon/views";
import type { CharacterView } from "./characters";
import {
  attentionText,
  characterAttention,
  characterRowId,
  folderNames,
  heroState,
  heroText,
  layAnswersOver,
  shownCopyLines,
  statusModel,
  syncNowState,
  takeOverFolders,
  whyShows,
  type StatusInput,
} from "./status";
import { thingsNeedYou } from "./texts";
import type { InstallsView, SyncNotice, UploadsView } from "./views";

const WOW = "C:\\Program Files (x86)\\World of Warcraft";
const OTHER = "D:\\Games\\World of Warcraft";
const RETAIL = `${WOW}\\_retail_`;
const CLASSIC = `${WOW}\\_classic_`;
const OTHER_RETAIL = `${OTHER}\\_retail_`;
const HOST = "/home/ada/Games/wow/drive_c/World of Warcraft/_classic_era_";

const NOW = 1_750_000_000;
const uploads = (notices: SyncNotice[] = [], lastUploads: Record<string, number> = {}): UploadsView => ({
  notices,
  lastUploads,
  ready: true,
});

function model(fields: Partial<StatusInput> & { installs: InstallsView }) {
  return statusModel({
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC)],
    uploads: noUploads,
    now: NOW,
    asking: false,
    kept: [],
    ...fields,
  });
}

describe("folderNames", () => {
  test.each<[string, string[], string[]]>([
    ["none", [], []],
    ["different names", [RETAIL, CLASSIC], ["_retail_", "_classic_"]],
    ["alike names keep their paths", [RETAIL, CLASSIC, OTHER_RETAIL], [RETAIL, "_classic_", OTHER_RETAIL]],
    ["alike without regard to case", [RETAIL, "E:\\WoW\\_RETAIL_"], [RETAIL, "E:\\WoW\\_RETAIL_"]],
    ["a host path with a trailing separator", [`${HOST}/`, CLASSIC], ["_classic_era_", "_classic_"]],
    ["host and Windows paths alike", [HOST, "C:\\WoW\\_classic_era_"], [HOST, "C:\\WoW\\_classic_era_"]],
  ])("%s", (_, paths, calls) => {
    expect(folderNames(paths)).toEqual(calls);
  });
});

describe("attentionText", () => {
  test.each<[SyncNotice, string]>([
    [{ kind: "copied", account: "ADA", installId: "id-ADA" }, "ADA: copied from another PC"],
    [{ kind: "inboxReadOnly", folder: "_retail_", path: RETAIL }, "Calls: Data.lua is read-only"],
    [{ kind: "inboxNoAccess", folder: "_retail_", path: RETAIL }, "Calls: can't write to AddOns"],
    [{ kind: "forbidden" }, "Your membership isn't accepted yet. Ask an officer."],
    [{ kind: "updateRequired" }, "Tessary is too old to sync. Update it."],
  ])("%o", (notice, label) => {
    expect(attentionText(notice, "Calls")).toBe(label);
  });
});

describe("statusModel", () => {
  test("accounts go to the folder they lie in, with their marks, values and ids", () => {
    const installs = viewOf([
      installAt(RETAIL, "Synced", { answer: true }),
      installAt(RETAIL, "Never", { answer: true }),
      installAt(CLASSIC, "Not", { answer: false }),
      installAt(CLASSIC, "Open"),
    ]);
    const { folders, general, folderAttention } = model({
      installs,
      uploads: uploads([], { "id-Synced": NOW - 61 * 60 }),
    });
    expect(
      folders.map((card) => card.accounts.map(({ id, install, mark, value }) => [id, install.account, mark, value])),
    ).toEqual([
      [
        ["status-folder-0-account-0", "Synced", "done", "Synced 1 h ago"],
        ["status-folder-0-account-1", "Never", "waiting", "Not synced yet"],
      ],
      [
        ["status-folder-1-account-0", "Not", "off", "Not uploaded as yours"],
        ["status-folder-1-account-1", "Open", "off", "Not uploaded as yours"],
      ],
    ]);
    expect(folders.map((card) => [card.name, card.calls, card.addon])).toEqual([
      ["_retail_", "_retail_", { id: "status-folder-0-addon", mark: "done" }],
      ["_classic_", "_classic_", { id: "status-folder-1-addon", mark: "done" }],
    ]);
    expect(general).toEqual([]);
    expect(folderAttention).toEqual([]);
  });

  test("no folder: no card, and the call-out's no-folder entry", () => {
    const result = model({ folders: [], installs: viewOf([installAt(RETAIL, "A", { answer: true })]) });
    expect(result.folders).toEqual([]);
    expect(result.folderAttention).toEqual([{ id: "status-no-folder", label: "No Sempral folder" }]);
  });

  test("an install of another member: an off mark, its value, and no line for that notice", () => {
    const installs = viewOf([installAt(RETAIL, "Theirs", { answer: true })]);
    const notices: SyncNotice[] = [
      { kind: "anotherMember", account: "Theirs", installId: "id-Theirs" },
      { kind: "waiting", account: "Theirs", installId: "id-Theirs", count: 2 },
    ];
    const [card] = model({ installs, uploads: uploads(notices) }).folders;
    const row = card!.accounts[0]!;
    expect([row.mark, row.value]).toEqual(["off", "Synced by another member"]);
    // The other notice still shows; the anotherMember one went to the row's value.
    expect(row.lines).toEqual([
      { id: "status-folder-0-account-0-line-0", mark: "waiting", text: "2 uploads waiting on Tessary." },
    ]);
  });

  test("a copied install: a needsYou line under the account and its call-out entry", () => {
    const installs = viewOf([installAt(RETAIL, "Copy", { answer: true })]);
    const result = model({
      installs,
      uploads: uploads([{ kind: "copied", account: "Copy", installId: "id-Copy" }], { "id-Copy": NOW }),
    });
    expect(result.folders[0]!.accounts[0]!.lines).toEqual([
      {
        id: "status-folder-0-account-0-line-0",
        mark: "needsYou",
        text: "Copied from another PC. Type /tkm sync newid in game, then /reload.",
      },
    ]);
    expect(result.folderAttention).toEqual([
      { id: "status-folder-0-account-0-line-0", label: "Copy: copied from another PC" },
    ]);
    expect(result.general).toEqual([]);
  });

  test("two copies, nothing chosen: only the copy that stands for the install, or every copy when none is live", () => {
    const liveOne = viewOf([
      installAt(RETAIL, "Twin", { live: true }),
      installAt(CLASSIC, "Twin", { live: false }),
    ]);
    const noneLive = viewOf([
      installAt(RETAIL, "Twin", { live: false }),
      installAt(CLASSIC, "Twin", { live: false }),
    ]);
    const rows = (installs: InstallsView) =>
      model({ installs }).folders.map((card) =>
        card.accounts.map(({ mark, value, choosesCopy }) => [mark, value, choosesCopy]),
      );
    expect(rows(liveOne)).toEqual([[["waiting", "Copy not chosen yet", true]], []]);
    expect(rows(noneLive)).toEqual([
      [["waiting", "Copy not chosen yet", true]],
      [["waiting", "Copy not chosen yet", true]],
    ]);
  });

  test("while asking, an account without an answer waits on it; a copy question does not", () => {
    const installs = viewOf([
      installAt(RETAIL, "Open"),
      installAt(RETAIL, "Given", { answer: true }),
      installAt(CLASSIC, "Twin", { live: false }),
      installAt(OTHER_RETAIL, "Twin", { live: false }),
    ]);
    const folders = [addonFolder(RETAIL), addonFolder(CLASSIC)];
    const values = (asking: boolean) =>
      model({ installs, folders, asking }).folders.flatMap((card) =>
        card.accounts.map((row) => [row.install.account, row.mark, row.value]),
      );
    expect(values(true)).toEqual([
      ["Open", "waiting", "Waiting on your answer"],
      ["Given", "waiting", "Not synced yet"],
      ["Twin", "waiting", "Copy not chosen yet"],
    ]);
    expect(values(false)).toEqual([
      ["Open", "off", "Not uploaded as yours"],
      ["Given", "waiting", "Not synced yet"],
      ["Twin", "waiting", "Copy not chosen yet"],
    ]);
  });

  test("answers laid over while the questions finish show at once; given answers stay", () => {
    const view = viewOf([
      installAt(RETAIL, "Yes"),
      installAt(RETAIL, "No"),
      installAt(RETAIL, "Kept", { answer: false }),
      installAt(RETAIL, "Later"),
    ]);
    const leaving = {
      answers: new Map([
        ["id-Yes", true],
        ["id-No", false],
        ["id-Kept", true],
      ]),
      chosen: new Set<string>(),
    };
    const laid = layAnswersOver(view, leaving);
    expect(laid.installs.map((install) => install.answer)).toEqual([true, false, false, null]);
    expect(layAnswersOver(view, null)).toBe(view);
    expect(
      model({ installs: laid, asking: true }).folders[0]!.accounts.map((row) => row.value),
    ).toEqual(["Not synced yet", "Not uploaded as yours", "Not uploaded as yours", "Waiting on your answer"]);
  });

  test("kept paths hold rows that stop standing for their install while the questions are open", () => {
    // The player chose the classic copy: the retail one no longer stands for the install.
    const after = viewOf([
      installAt(RETAIL, "Twin", { live: false, chosen: false }),
      installAt(CLASSIC, "Twin", { live: true, chosen: true }),
    ]);
    const retailPath = after.installs[0]!.path;
    const accounts = (kept: string[]) =>
      model({ installs: after, asking: true, kept }).folders.map((card) =>
        card.accounts.map((row) => row.install.path),
      );
    expect(accounts([])).toEqual([[], [after.installs[1]!.path]]);
    // Kept in another spelling of the same path.
    expect(accounts([retailPath.toUpperCase()])).toEqual([[retailPath], [after.installs[1]!.path]]);
  });

  test("folder notices go to the folder of the same path; inboxNotInstalled only where the addon is", () => {
    const folders = [
      addonFolder(RETAIL),
      addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null }),
      addonFolder(OTHER_RETAIL, { gone: true }),
    ];
    const notices: SyncNotice[] = [
      { kind: "inboxNotInstalled", folder: "_retail_", path: `${RETAIL.toLowerCase()}\\` },
      { kind: "inboxNotInstalled", folder: "_classic_", path: CLASSIC },
      { kind: "inboxNotInstalled", folder: "_retail_", path: OTHER_RETAIL },
      { kind: "inboxReadOnly", folder: "_retail_", path: OTHER_RETAIL },
      { kind: "inboxHeld", folder: "_retail_", path: RETAIL },
    ];
    const result = model({ folders, installs: viewOf([]), uploads: uploads(notices) });
    expect(result.folders.map((card) => card.lines)).toEqual([
      [
        { id: "status-folder-0-line-0", mark: "waiting", text: "Tessary Keepmark isn't installed here." },
        {
          id: "status-folder-0-line-1",
          mark: "waiting",
          text: "WoW or another program is blocking Tessary. Trying again in a minute.",
        },
      ],
      [],
      [
        {
          id: "status-folder-2-line-0",
          mark: "needsYou",
          text: "Data.lua in Interface/AddOns/TessaryKeepmark_Data is read-only. Make the file writable, then Sync now.",
        },
      ],
    ]);
    // None of them is a general line, the hidden ones neither.
    expect(result.general).toEqual([]);
    // The gone folder's addon first, then its read-only line; alike names call the folders by their paths.
    expect(result.folderAttention).toEqual([
      { id: "status-folder-2-addon", label: `${OTHER_RETAIL} is gone` },
      { id: "status-folder-2-line-0", label: `${OTHER_RETAIL}: Data.lua is read-only` },
    ]);
  });

  test("a notice matching no account and no folder is a general line, with its subject", () => {
    const notices: SyncNotice[] = [
      { kind: "updateRequired" },
      { kind: "copied", account: "Elsewhere", installId: "id-Elsewhere" },
      { kind: "inboxNoAccess", folder: "_retail_", path: OTHER_RETAIL },
      { kind: "tooLarge", account: "Here", installId: "id-Here" },
    ];
    const result = model({ installs: viewOf([installAt(RETAIL, "Here", { answer: true })]), uploads: uploads(notices) });
    expect(result.general).toEqual([
      { id: "status-general-0", mark: "needsYou", text: "Tessary is too old to sync. Update it." },
      {
        id: "status-general-1",
        mark: "needsYou",
        text: "Elsewhere: Copied from another PC. Type /tkm sync newid in game, then /reload.",
      },
      // Another _retail_ is shown, so the path tells them apart.
      {
        id: "status-general-2",
        mark: "needsYou",
        text: `${OTHER_RETAIL}: Can't write to your AddOns folder. Make it writable, then Sync now.`,
      },
    ]);
    expect(result.folders[0]!.accounts[0]!.lines.map((line) => line.text)).toEqual([
      "One upload is too big for Tessary. It stays in game.",
    ]);
    // General lines never reach the call-out.
    expect(result.folderAttention).toEqual([]);
  });

  test("the call-out: per folder its addon, its accounts' lines, then its own lines; a notice once", () => {
    const folders = [
      addonFolder(RETAIL, { notice: { kind: "installFailed" }, holder: { kind: "notInstalled" }, version: null }),
      addonFolder(OTHER_RETAIL),
      addonFolder(CLASSIC, { gone: true }),
    ];
    // Two copies, none live: the copied notice shows under both, but calls once.
    const installs = viewOf([
      installAt(OTHER_RETAIL, "Twin", { live: false, answer: true }),
      installAt(OTHER_RETAIL, "Solo", { answer: true }),
      installAt(CLASSIC, "Twin", { live: false, answer: true }),
    ]);
    const notices: SyncNotice[] = [
      { kind: "inboxNoAccess", folder: "_retail_", path: OTHER_RETAIL },
      { kind: "copied", account: "Twin", installId: "id-Twin" },
      { kind: "copied", account: "Solo", installId: "id-Solo" },
    ];
    const result = model({ folders, installs, uploads: uploads(notices) });
    expect(result.folderAttention).toEqual([
      { id: "status-folder-0-addon", label: `${RETAIL}: Tessary Keepmark didn't install` },
      { id: "status-folder-1-account-0-line-0", label: "Twin: copied from another PC" },
      { id: "status-folder-1-account-1-line-0", label: "Solo: copied from another PC" },
      { id: "status-folder-1-line-0", label: `${OTHER_RETAIL}: can't write to AddOns` },
      { id: "status-folder-2-addon", label: "_classic_ is gone" },
    ]);
    expect(result.folders[2]!.accounts[0]!.lines.map((line) => line.id)).toEqual(["status-folder-2-account-0-line-0"]);
    expect(thingsNeedYou(result.folderAttention.length)).toBe("5 things need you");
    expect(thingsNeedYou(1)).toBe("1 thing needs you");
    expect(thingsNeedYou(3)).toBe("3 things need you");
  });
});

describe("the hero", () => {
  const recent = uploads([], { a: NOW - 30 });
  test.each<[string, Parameters<typeof heroState>[0], string]>([
    ["syncing", { syncing: true, uploads: null, folders: null }, "pending"],
    ["before the uploads' view", { syncing: false, uploads: null, folders: [addonFolder(RETAIL)] }, "off"],
    ["before the folders", { syncing: false, uploads: recent, folders: null }, "off"],
    ["synced", { syncing: false, uploads: recent, folders: [addonFolder(RETAIL)] }, "done"],
    ["no folder at all, despite recent uploads", { syncing: false, uploads: recent, folders: [] }, "needsYou"],
    [
      "every folder gone, despite recent uploads",
      { syncing: false, uploads: recent, folders: [addonFolder(RETAIL, { gone: true }), addonFolder(CLASSIC, { gone: true })] },
      "needsYou",
    ],
    [
      "one folder of two gone",
      { syncing: false, uploads: recent, folders: [addonFolder(RETAIL, { gone: true }), addonFolder(CLASSIC)] },
      "done",
    ],
    ["update required", { syncing: false, uploads: uploads([{ kind: "updateRequired" }], { a: NOW }), folders: [addonFolder(RETAIL)] }, "needsYou"],
    ["forbidden", { syncing: false, uploads: uploads([{ kind: "forbidden" }], { a: NOW }), folders: [addonFolder(RETAIL)] }, "needsYou"],
    [
      "uploads not kept, despite a recent upload",
      { syncing: false, uploads: uploads([{ kind: "notKept", cause: "No space left on device" }], { a: NOW }), folders: [addonFolder(RETAIL)] },
      "needsYou",
    ],
    ["unreachable", { syncing: false, uploads: uploads([{ kind: "unreachable" }], { a: NOW }), folders: [addonFolder(RETAIL)] }, "waiting"],
    ["never uploaded", { syncing: false, uploads: uploads(), folders: [addonFolder(RETAIL)] }, "waiting"],
  ])("mark: %s", (_, input, mark) => {
    expect(heroState(input)).toBe(mark);
  });

  test.each<[string, boolean, UploadsView | null, boolean, string]>([
    ["syncing", true, null, false, "Syncing…"],
    ["before the uploads' view", false, null, true, ""],
    ["no upload, addon data missing", false, uploads(), true, "No addon data yet"],
    ["no upload", false, uploads(), false, "Not synced yet"],
    ["59 minutes", false, uploads([], { a: NOW - 59 * 60, b: NOW - 3600 * 5 }), false, "Synced 59 min ago"],
    ["61 minutes", false, uploads([], { a: NOW - 61 * 60 }), false, "Synced 1 h ago"],
  ])("text: %s", (_, syncing, view, why, text) => {
    expect(heroText(syncing, view, why, NOW)).toBe(text);
  });
});

describe("Sync now and the why-paragraph", () => {
  const noData = viewOf([], { noAddonData: true });
  const withData = viewOf([]);
  const installed = addonFolder(RETAIL);
  const bare = addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null });
  const gone = addonFolder(OTHER_RETAIL, { gone: true });
  const blocked = (kind: "inboxHeld" | "inboxReadOnly" | "inboxNoAccess") =>
    uploads([{ kind, folder: "_retail_", path: RETAIL }]);

  test.each<[string, InstallsView | null, UploadsView | null, AddonFolderView[] | null, boolean, boolean, boolean, string[]]>([
    ["before the installs are read", null, null, null, false, false, false, []],
    ["addon data", withData, uploads(), [installed], false, false, false, []],
    ["no addon data, the addon installed", noData, uploads(), [bare, installed], false, true, true, ["status-why"]],
    ["no addon data, inboxHeld", noData, blocked("inboxHeld"), [installed], false, true, false, []],
    ["no addon data, inboxReadOnly", noData, blocked("inboxReadOnly"), [installed], false, true, false, []],
    ["no addon data, inboxNoAccess", noData, blocked("inboxNoAccess"), [installed], false, true, false, []],
    ["no addon data, but syncing", noData, uploads(), [installed], true, true, false, []],
    ["no addon data, no folder", noData, uploads(), [], false, false, true, ["status-no-folder"]],
    [
      "no addon data, a folder gone and one without the addon, the call-out showing",
      noData,
      uploads(),
      [gone, bare],
      false,
      false,
      true,
      ["status-call-out", "status-folder-0-addon", "status-folder-1-addon"],
    ],
    ["no addon data, only folders without the addon", noData, uploads(), [bare, bare], false, false, true, ["status-folder-0-addon", "status-folder-1-addon"]],
  ])("%s", (_, installs, view, folders, syncing, why, disabled, describedBy) => {
    expect(whyShows(installs, folders)).toBe(why);
    expect(syncNowState({ installs, uploads: view, folders, syncing, callOutShows: true })).toEqual({
      disabled,
      describedBy,
    });
  });

  test("the call-out describes the button only while it shows", () => {
    const state = syncNowState({ installs: noData, uploads: uploads(), folders: [gone], syncing: false, callOutShows: false });
    expect(state).toEqual({ disabled: true, describedBy: ["status-folder-0-addon"] });
  });
});

describe("lines under the call-out", () => {
  test("characters declined, or held with a closed row, in list order with their card ids", () => {
    const characters: CharacterView[] = [
      { guid: "Player-1-0A", name: "Ayla", className: "Mage", standing: "declined" },
      { guid: "Player-1-0B", name: "Brom", className: null, standing: "held" },
      { guid: "Player 1/0C", name: "Cato", className: null, standing: "held" },
      { guid: "Player-1-0D", name: "Dara", className: null, standing: "taken" },
    ];
    const closed = (guid: string) => guid !== "Player-1-0B";
    expect(characterAttention(characters, closed)).toEqual([
      { id: "status-character-Player-1-0A", label: "Ayla: claim declined" },
      { id: "status-character-Player-1-0C", label: "Cato: couldn't claim" },
    ]);
    expect(characterRowId("a.b:c_d-é")).toBe("status-character-a-b-c_d--");
  });

  test("take-over lines for the folders whose row offers to take the addon over", () => {
    const folders = [
      addonFolder(RETAIL, { holder: { kind: "otherTool", tool: "CurseForge", kept: false } }),
      addonFolder(CLASSIC, { holder: { kind: "otherTool", tool: "WowUp", kept: true } }),
      addonFolder(OTHER_RETAIL, { holder: { kind: "otherTool", tool: null, kept: false }, busy: true }),
      addonFolder(HOST, { holder: { kind: "otherTool", tool: null, kept: false } }),
    ];
    expect(takeOverFolders(folders)).toEqual([0, 3]);
  });

  const twins = viewOf([
    installAt(RETAIL, "Twin", { live: false }),
    installAt(CLASSIC, "Twin", { live: false }),
    installAt(RETAIL, "Pair", { live: false }),
    installAt(CLASSIC, "Pair", { live: false }),
  ]);
  test.each<[string, Partial<Parameters<typeof shownCopyLines>[0]>, string[]]>([
    ["before the installs are read", { installs: null }, []],
    ["closed questions", {}, ["id-Twin", "id-Pair"]],
    ["due questions", { due: true }, []],
    ["open questions", { open: true, underWay: true, left: new Set(["id-Twin"]) }, []],
    ["finishing: only those left", { underWay: true, left: new Set(["id-Pair"]) }, ["id-Pair"]],
    ["read while under way, nothing left yet", { underWay: true, left: null }, []],
    ["signed out", { installs: { ...twins, signedIn: false } }, []],
  ])("copy lines: %s", (_, fields, ids) => {
    const lines = shownCopyLines({ installs: twins, due: false, open: false, underWay: false, left: null, ...fields });
    expect(lines.map((line) => line.installId)).toEqual(ids);
  });
});
