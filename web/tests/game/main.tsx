// A page of the game folder screens over the fake native side, for the
// browser tests only; it is not part of the program's build. "?screen=" picks
// the screen, "?case=" what the fake answers; the tests reach the fake as
// window.fakeShell to script later answers and read the calls.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { viewOf, wowFolder } from "./fixtures";
import { GamePage } from "./GamePage";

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
const views = {
  many: viewOf(
    wowFolder(GAMES, "_retail_", "_classic_", "_classic_era_", "_ptr_"),
    wowFolder("D:\\Games\\Battle.net Library\\World of Warcraft Second Install With A Long Name", "_retail_", "_beta_"),
    wowFolder(
      "/home/player/Games/world-of-warcraft/drive_c/Program Files (x86)/World of Warcraft",
      "_classic_",
      "_ptr_",
    ),
  ),
  none: viewOf(),
  settings: viewOf(wowFolder(GAMES, "_retail_", "_classic_", "_ptr_")),
};
const which = (params.get("case") ?? "many") as keyof typeof views;
shell.answer("game_find", views[which]);
// The settings keep one folder that is gone: its World of Warcraft folder moved.
let stored: unknown = [`${GAMES}\\_retail_`, "E:\\Old Games\\World of Warcraft\\_classic_era_"];
shell.answerWith("game_chosen_folders", () => stored);
shell.answerWith("game_choose_folders", ({ folders }) => {
  stored = folders;
  return null;
});
shell.answer("game_offers", [views.settings.wowFolders[0]!.sempralFolders[2]!]);
shell.answer("game_answer_offer", null);
setTransport(shell);

createRoot(document.getElementById("root")!).render(
  <GamePage screen={params.get("screen") ?? "find"} report={(name) => window.reported.push(name)} />,
);
