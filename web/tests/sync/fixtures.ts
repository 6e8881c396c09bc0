// Installs views as `sync_installs` answers them, and everything else the
// Status page reads, for the sync screens' tests and test pages.

import type { AddonFolderView } from "../../src/addon/views";
import type { FakeTransport } from "../../src/bridge/fake";
import { samePath } from "../../src/game/paths";
import type { SempralFolder } from "../../src/game/views";
import type { CharacterView } from "../../src/sync/characters";
import type { ChatLogOffer } from "../../src/sync/chatLog";
import type { InstallsView, InstallView, UploadsView } from "../../src/sync/views";

/** The addon's saved file of an account in a Sempral folder, with the folder's own separator. */
export function savedFile(folder: string, account: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return [folder, "WTF", "Account", account, "SavedVariables", "TessaryKeepmark.lua"].join(sep);
}

/**
 * The install of an account in a Sempral folder: live and unanswered unless
 * the fields say otherwise; its install id is "id-" and the account.
 */
export function installAt(folder: string, account: string, fields: Partial<InstallView> = {}): InstallView {
  return {
    installId: `id-${account}`,
    path: savedFile(folder, account),
    flavor: folder.split(/[\\/]/).at(-1)!,
    account,
    characters: [],
    answer: null,
    copies: [],
    live: true,
    chosen: false,
    elsewhere: null,
    ...fields,
  };
}

/**
 * A signed-in view of the installs, in the order given; installs that share
 * an install id list each other as copies, as the native side does. The
 * chosen folders are the installs' own unless given.
 */
export function viewOf(installs: InstallView[], fields: Partial<InstallsView> = {}): InstallsView {
  const withCopies = installs.map((install) => ({
    ...install,
    copies: installs
      .filter((other) => other !== install && other.installId === install.installId)
      .map((other) => other.path),
  }));
  const folders = [...new Set(installs.map((install) => install.path.replace(/[\\/]WTF[\\/]Account[\\/].*$/, "")))];
  return { signedIn: true, installs: withCopies, accountsRead: true, folders, noAddonData: false, unreadable: [], ...fields };
}

export const noUploads: UploadsView = { notices: [], lastUploads: {}, ready: true };

/**
 * The native side of the installs over a fake transport: `sync_installs`
 * answers the view as it stands, `sync_answer` and `sync_choose_copy` change
 * it as the program does and then emit "sync-changed".
 */
export class FakeInstalls {
  constructor(
    private readonly shell: FakeTransport,
    public view: InstallsView,
  ) {
    shell.answerWith("sync_installs", () => structuredClone(this.view));
    shell.answerWith("sync_answer", ({ installId, yours }) => {
      if (!this.view.signedIn) throw "nobody is signed in";
      this.change(installId, (install) => ({ ...install, answer: yours as boolean }));
      return null;
    });
    shell.answerWith("sync_choose_copy", ({ installId, path }) => {
      const installs = this.view.installs;
      if (!installs.some((install) => install.installId === installId && samePath(install.path, String(path))))
        throw "no install of that id was read there";
      this.change(installId, (install) => {
        const chosen = samePath(install.path, String(path));
        return { ...install, chosen, live: chosen, elsewhere: null };
      });
      return null;
    });
  }

  private change(installId: unknown, update: (install: InstallView) => InstallView) {
    this.view = {
      ...this.view,
      installs: this.view.installs.map((install) => (install.installId === installId ? update(install) : install)),
    };
    // The program tells the screens after the change, as a later task.
    setTimeout(() => this.shell.emit("sync-changed"), 0);
  }
}

/** What the Status page reads, as the fake native side answers it. */
export interface StatusReads {
  installs: InstallsView;
  uploads: UploadsView;
  folders: AddonFolderView[];
  characters?: CharacterView[];
  offers?: SempralFolder[];
  chatLogOffers?: ChatLogOffer[];
  channel?: "stable" | "beta";
  displayName?: string | null;
}

/**
 * Answers every command the Status page and its pieces call, from `reads` as
 * it stands at each call; the installs through FakeInstalls, so answers and
 * copy choices change them. `sync_now` answers at once.
 */
export function answerStatus(shell: FakeTransport, reads: StatusReads): FakeInstalls {
  const installs = new FakeInstalls(shell, reads.installs);
  shell.answer("auth_state", { number: 1, status: "signedIn", displayName: reads.displayName ?? "Ada" });
  shell.answerWith("sync_uploads", () => structuredClone(reads.uploads));
  shell.answerWith("sync_characters", () => structuredClone(reads.characters ?? []));
  shell.answerWith("addon_folders", () => structuredClone(reads.folders));
  shell.answerWith("addon_channel", () => reads.channel ?? "stable");
  shell.answerWith("game_offers", () => structuredClone(reads.offers ?? []));
  shell.answerWith("sync_chat_log_offers", () => structuredClone(reads.chatLogOffers ?? []));
  shell.answer("sync_now", { round: "done" });
  return installs;
}

const after = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The native side of the claims over `reads`: `sync_claim` answers after
 * `delayMs`, failing with the text `failures` gives for the GUID; a claim
 * taken turns the character to "waiting" and emits "sync-changed" before it
 * answers, as the program does. `sync_open_profile` answers at once.
 */
export function answerClaims(
  shell: FakeTransport,
  reads: StatusReads,
  failures: Record<string, string> = {},
  delayMs = 0,
): void {
  shell.answerWith("sync_claim", async ({ guid }) => {
    await after(delayMs);
    const failure = failures[String(guid)];
    if (failure !== undefined) throw failure;
    reads.characters = (reads.characters ?? []).map((character) =>
      character.guid === guid ? { ...character, standing: "waiting" } : character,
    );
    shell.emit("sync-changed");
    return null;
  });
  shell.answer("sync_open_profile", null);
}

/**
 * The native side of the chat-log offers over `reads`: trimming and "Not now"
 * answer after `delayMs`; a trim of a folder in `trimFailures` fails with its
 * text; an answer taken removes the folder's offers (any letter case) and
 * emits "chat-log-changed".
 */
export function answerChatLog(
  shell: FakeTransport,
  reads: StatusReads,
  trimFailures: Record<string, string> = {},
  delayMs = 0,
): void {
  const answer = (trim: boolean) => async ({ folder }: Record<string, unknown>) => {
    await after(delayMs);
    const failure = trimFailures[String(folder)];
    if (trim && failure !== undefined) throw failure;
    reads.chatLogOffers = (reads.chatLogOffers ?? []).filter((offer) => !samePath(offer.folder, String(folder)));
    shell.emit("chat-log-changed");
    return null;
  };
  shell.answerWith("sync_trim_chat_log", answer(true));
  shell.answerWith("sync_chat_log_not_now", answer(false));
}
