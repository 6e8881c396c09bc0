// A page of the account screens over the fake native side, for the browser
// tests only; it is not part of the program's build. "?screen=" picks the
// screen, "?case=" the installs the fake holds, "?from=x,y" the click that
// led to the questions; the tests reach the fake as window.fakeShell.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { FakeInstalls, installAt, viewOf } from "./fixtures";
import { SyncPage } from "./SyncPage";

declare global {
  interface Window {
    fakeShell: FakeTransport;
    /** The screen's callbacks, by name, as they were called. */
    reported: string[];
  }
}

const params = new URLSearchParams(location.search);
const shell = new FakeTransport();
window.fakeShell = shell;
window.reported = [];

const GAMES = "C:\\Program Files (x86)\\World of Warcraft";
const OTHER = "D:\\Games\\World of Warcraft";
const views = {
  // One account with characters, one in two folders, two more.
  questions: viewOf([
    installAt(`${GAMES}\\_retail_`, "Aldric", { characters: ["Aldwyn", "Brisa", "Corvane"] }),
    installAt(`${GAMES}\\_retail_`, "Bellamy", { live: false }),
    installAt(`${GAMES}\\_classic_`, "Bellamy", { live: false }),
    installAt(`${GAMES}\\_classic_`, "Castor"),
    installAt(`${GAMES}\\_ptr_`, "Dunmore", { characters: ["Eshe"] }),
  ]),
  // Every kind of row of the accounts panel.
  settings: viewOf([
    installAt(`${GAMES}\\_retail_`, "Aldric", { answer: true, characters: ["Aldwyn", "Brisa"] }),
    installAt(`${GAMES}\\_retail_`, "Bellamy", { live: false, characters: ["Corvane"] }),
    installAt(`${GAMES}\\_classic_`, "Bellamy", { live: false }),
    installAt(`${GAMES}\\_classic_`, "Rhea", { characters: ["Sorrel"] }),
    installAt(`${OTHER}\\_retail_`, "Dunmore", { answer: false }),
  ]),
};
new FakeInstalls(shell, views[(params.get("case") ?? "questions") as keyof typeof views]);
shell.answerWith("sync_delete_backups", () => new Promise((resolve) => setTimeout(() => resolve(null), 100)));
setTransport(shell);

const [x, y] = (params.get("from") ?? "").split(",").map(Number);
const from = x === undefined || y === undefined || Number.isNaN(x) || Number.isNaN(y) ? null : { x, y };

createRoot(document.getElementById("root")!).render(
  <SyncPage screen={params.get("screen") ?? "step"} from={from} report={(name) => window.reported.push(name)} />,
);
