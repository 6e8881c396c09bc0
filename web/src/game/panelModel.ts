// The state of the Settings page's World of Warcraft panel and what changes
// it. Loads, picks and writes run side by side and answer in any order; the
// counters below let each answer tell whether something newer happened while
// it was under way, so an older answer never undoes a newer one on screen.

import { samePath } from "./paths";
import { ChosenFoldersQueue, type FoldersChange } from "./queue";
import { goneFolders, pickedFolderChange, withPath } from "./rules";
import { FAILED, NOT_WOW, added } from "./texts";
import { chooseFolders, findGame, pickFolder, readChosenFolders, type FindView } from "./views";

export interface PanelState {
  view: FindView | null;
  /** The chosen list as shown (ticks show before they are stored). */
  shown: string[];
  /** The missing rows held since the last load. */
  missing: string[];
  message: string | null;
  /** The message was said while the current load runs. */
  messageInLoad: boolean;
  loading: boolean;
  picking: boolean;
}

export interface PanelEvents {
  /** A change of the chosen folders was stored. */
  changed(): void;
}

export class FoldersPanelModel {
  readonly queue = new ChosenFoldersQueue(chooseFolders, readChosenFolders);
  private state: PanelState = {
    view: null,
    shown: [],
    missing: [],
    message: null,
    messageInLoad: false,
    loading: true,
    picking: false,
  };
  private readonly listeners = new Set<() => void>();
  private viewsFromPicks = 0;
  private writesStarted = 0;
  private messagesSaid = 0;
  private loadRuns = false;

  constructor(private readonly events: PanelEvents) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = (): PanelState => this.state;

  private set(change: Partial<PanelState>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  private say(message: string | null) {
    this.messagesSaid++;
    this.set({ message, messageInLoad: this.state.loading });
  }

  /** Reads the folders found and the chosen folders; ignored while a load runs. */
  async load(): Promise<void> {
    if (this.loadRuns) return;
    this.loadRuns = true;
    const picks = this.viewsFromPicks;
    const writes = this.writesStarted;
    const said = this.messagesSaid;
    // A write already under way may be stored after the reading below was
    // taken: such a reading is as old as one taken before a write.
    const quiet = !this.queue.busy;
    this.set({ loading: true, messageInLoad: false });
    let answers: [FindView, string[] | null];
    try {
      answers = await Promise.all([findGame(), readChosenFolders()]);
    } catch {
      this.queue.landed(undefined, false);
      this.loadRuns = false;
      this.say(FAILED);
      this.set({ loading: false });
      return;
    }
    const [found, chosen] = answers;
    const fresh = quiet && this.writesStarted === writes;
    this.queue.landed({ chosen }, fresh);
    const view = this.viewsFromPicks === picks || this.state.view === null ? found : this.state.view;
    const shown = fresh ? this.queue.latest : this.state.shown;
    this.loadRuns = false;
    this.set({
      message: this.messagesSaid === said ? null : this.state.message,
      view,
      shown,
      missing: goneFolders(view, this.queue.latest),
      loading: false,
    });
  }

  /** Stores a change through the queue; the message is said once it is stored. */
  private write(change: FoldersChange, message?: string, after?: () => void) {
    this.queue.keep(
      change,
      (list) => {
        this.writesStarted++;
        this.set({ shown: list });
        if (message === undefined) this.set({ message: null });
        else this.say(message);
        after?.();
        this.events.changed();
      },
      () => {
        this.writesStarted++;
        this.set({ shown: this.queue.latest });
        this.say(FAILED);
      },
    );
  }

  /** Ticks or unticks a row: shown at once, stored in turn. */
  tick(path: string, on: boolean): void {
    this.set({ message: null });
    this.writesStarted++;
    this.set({ shown: withPath(this.state.shown, path, on) });
    this.write((latest) => withPath(latest, path, on));
  }

  /** Lets the player pick a World of Warcraft folder; ignored while a pick runs. */
  async pick(): Promise<void> {
    if (this.state.picking) return;
    this.set({ picking: true, message: null });
    try {
      const picked = await pickFolder();
      if (picked.outcome === "found") {
        await this.queue.ready();
        const isNew = !(this.state.view?.wowFolders.some((wow) => samePath(wow.path, picked.wowFolder)) ?? false);
        this.viewsFromPicks++;
        this.set({ view: picked.found });
        let replacement = false;
        this.write(
          (latest) => {
            const change = pickedFolderChange(latest, picked.found, picked.wowFolder, isNew);
            replacement = change?.replacement ?? false;
            return change?.list ?? null;
          },
          isNew ? added(picked.wowFolder) : undefined,
          () => {
            if (replacement) this.set({ missing: [] });
          },
        );
      } else if (picked.outcome === "notWow") {
        this.say(NOT_WOW);
      }
    } catch {
      this.say(FAILED);
    }
    this.set({ picking: false });
  }
}
