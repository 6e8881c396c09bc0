// The Status page over the fake native side, inside a stand-in of its frame,
// for the browser tests only; it is not part of the program's build. "?case="
// picks what the fake answers (claims and chat-log answers take 300 ms); the
// tests reach the fake as window.fakeShell and the frame through
// window.askFor and window.openQuestions.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { CLASS_NAMES } from "../../src/sync/classColors";
import { sempral } from "../game/fixtures";
import { addonFolder } from "../addon/fixtures";
import {
  answerChatLog,
  answerClaims,
  answerStatus,
  installAt,
  savedFile,
  viewOf,
  type StatusReads,
} from "../sync/fixtures";
import { StatusFrame } from "./StatusFrame";

declare global {
  interface Window {
    fakeShell: FakeTransport;
    /** The frame's callbacks, by name, as they were called. */
    reported: string[];
  }
}

const GAMES = "C:\\Program Files (x86)\\World of Warcraft";
const OTHER = "D:\\Games\\World of Warcraft";
const HOST = "/home/ada/Games/battlenet/drive_c/Program Files (x86)/World of Warcraft";
const RETAIL = `${GAMES}\\_retail_`;
const CLASSIC = `${GAMES}\\_classic_`;
const OTHER_RETAIL = `${OTHER}\\_retail_`;
const ERA = `${HOST}/_classic_era_`;

const now = Math.floor(Date.now() / 1000);
const noAddonData = viewOf([], { noAddonData: true });
const noUploadsYet = { notices: [], lastUploads: {}, ready: true };

const cases: Record<string, () => StatusReads> = {
  overview: () => ({
    installs: viewOf([
      installAt(RETAIL, "ADALINE", { answer: true, characters: ["Aldwyn", "Brisa"] }),
      installAt(RETAIL, "BELLAMY", { answer: true }),
      installAt(CLASSIC, "CASTOR", { answer: false, characters: ["Corvane"] }),
      installAt(ERA, "DUNMORE", { answer: true, characters: ["Eshe"] }),
    ]),
    uploads: {
      notices: [{ kind: "waiting", account: "BELLAMY", installId: "id-BELLAMY", count: 3 }, { kind: "unreachable" }],
      lastUploads: { "id-ADALINE": now - 61 * 60, "id-DUNMORE": now - 300 },
      ready: true,
    },
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC, { version: "1.3.9" }), addonFolder(ERA)],
    channel: "beta",
  }),
  attention: () => ({
    installs: viewOf([
      installAt(RETAIL, "COPIED", { answer: true, characters: ["Aldwyn"] }),
      installAt(RETAIL, "THEIRS", { answer: true }),
      installAt(OTHER_RETAIL, "TWIN", { live: false }),
      installAt(ERA, "TWIN", { live: false }),
    ]),
    uploads: {
      notices: [
        { kind: "copied", account: "COPIED", installId: "id-COPIED" },
        { kind: "anotherMember", account: "THEIRS", installId: "id-THEIRS" },
        { kind: "inboxReadOnly", folder: "_retail_", path: RETAIL },
        { kind: "forbidden" },
      ],
      lastUploads: { "id-COPIED": now - 3 * 86_400 },
      ready: true,
    },
    folders: [
      addonFolder(RETAIL),
      addonFolder(OTHER_RETAIL, { gone: true }),
      addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null, notice: { kind: "installFailed" } }),
      addonFolder(ERA, { holder: { kind: "otherTool", tool: "CurseForge", kept: false } }),
    ],
    characters: [
      { guid: "Player-1403-0A1B2C3D", name: "Ysolde", className: "Priest", standing: "declined" },
      { guid: "Player-1403-0A1B2C3E", name: "Wendel", className: null, standing: "waiting" },
    ],
    offers: [sempral(GAMES, "_ptr_")],
    chatLogOffers: [{ folder: RETAIL, megabytes: 142 }],
  }),
  why: () => ({
    installs: noAddonData,
    uploads: noUploadsYet,
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null })],
  }),
  noFolder: () => ({ installs: noAddonData, uploads: noUploadsYet, folders: [] }),
  gone: () => ({
    installs: noAddonData,
    uploads: noUploadsYet,
    folders: [
      addonFolder(RETAIL, { gone: true }),
      addonFolder(CLASSIC, { holder: { kind: "notInstalled" }, version: null }),
    ],
  }),
  // Enough accounts that the last folder's lie below the window; ZED's is open.
  questions: () => ({
    installs: viewOf([
      ...["A1", "A2", "A3", "A4"].map((account) => installAt(RETAIL, account, { answer: true })),
      ...["B1", "B2", "B3", "B4"].map((account) => installAt(CLASSIC, account, { answer: true })),
      installAt(ERA, "YARA", { answer: true }),
      installAt(ERA, "ZED"),
    ]),
    uploads: { notices: [], lastUploads: { "id-A1": now - 600 }, ready: true },
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC), addonFolder(ERA)],
  }),
  // A character of every class to claim, one of a class the screens do not
  // know, and one of each other standing; Rogue's claim is refused.
  characters: () => ({
    installs: viewOf([installAt(RETAIL, "ADALINE", { answer: true })]),
    uploads: { notices: [], lastUploads: { "id-ADALINE": now - 600 }, ready: true },
    folders: [addonFolder(RETAIL)],
    characters: [
      ...CLASS_NAMES.map((className, i) => ({
        guid: `Player-1403-0A0${i}`,
        name: `${className.slice(0, 3)}anor`,
        className,
        standing: "held" as const,
      })),
      { guid: "Player-1403-0B01", name: "Nobody", className: null, standing: "held" },
      { guid: "Player-1403-0B02", name: "Wendel", className: "Warrior", standing: "waiting" },
      { guid: "Player-1403-0B03", name: "Ysolde", className: "Priest", standing: "declined" },
      { guid: "Player-1403-0B04", name: "Zora", className: null, standing: "taken" },
    ],
  }),
  // Two logs to trim; the classic one cannot be trimmed while WoW runs.
  chatLog: () => ({
    installs: viewOf([installAt(RETAIL, "ADALINE", { answer: true }), installAt(CLASSIC, "CASTOR", { answer: true })]),
    uploads: { notices: [], lastUploads: { "id-ADALINE": now - 600 }, ready: true },
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC)],
    chatLogOffers: [
      { folder: RETAIL, megabytes: 142 },
      { folder: CLASSIC, megabytes: 105 },
    ],
  }),
  // A copy that moved: its line leads to the questions without making them due.
  copyLine: () => ({
    installs: viewOf([
      installAt(RETAIL, "ADALINE", { answer: true }),
      installAt(CLASSIC, "MOVED", { live: false, elsewhere: savedFile(OTHER_RETAIL, "MOVED") }),
    ]),
    uploads: { notices: [], lastUploads: { "id-ADALINE": now - 600 }, ready: true },
    folders: [addonFolder(RETAIL), addonFolder(CLASSIC)],
  }),
};

const params = new URLSearchParams(location.search);
const shell = new FakeTransport();
window.fakeShell = shell;
window.reported = [];
const reads = cases[params.get("case") ?? "overview"]!();
answerStatus(shell, reads);
answerClaims(shell, reads, { "Player-1403-0A05": "refused" }, 300);
answerChatLog(shell, reads, { [CLASSIC]: "WoW is running" }, 300);
setTransport(shell);

createRoot(document.getElementById("root")!).render(<StatusFrame report={(name) => window.reported.push(name)} />);
