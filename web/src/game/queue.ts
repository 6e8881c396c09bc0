// Stores changes of the chosen folders strictly one after another, each
// computed from the list the one before stored, so quick ticks never lose each
// other; and keeps the latest list a load read unless it is older than a write.

/** What a change answers for the latest list: the list to store, or null to store nothing. */
export type FoldersChange = (latest: readonly string[]) => string[] | null;

export class ChosenFoldersQueue {
  /** The latest chosen list known: stored by a write, or read. */
  latest: string[] = [];
  /** Whether `latest` comes from a reading or a write yet. */
  hasReading = false;

  private reported = false;
  private readonly readySignal: Promise<void>;
  private fireReady!: () => void;
  private chain: Promise<void> = Promise.resolve();
  private pending = 0;

  constructor(
    private readonly write: (list: string[]) => Promise<unknown>,
    private readonly read: () => Promise<string[] | null>,
  ) {
    this.readySignal = new Promise((resolve) => (this.fireReady = resolve));
  }

  /**
   * A load reports its reading of the chosen folders (`value` is absent when
   * the load failed). The reading is taken when it is the first report, when
   * it is fresh (no write started while it was read), or when nothing was
   * read yet.
   */
  landed(value: { chosen: string[] | null } | undefined, fresh: boolean): void {
    const first = !this.reported;
    this.reported = true;
    if (value !== undefined && (first || fresh || !this.hasReading)) {
      this.latest = value.chosen ?? [];
      this.hasReading = true;
    }
    this.fireReady();
  }

  /** Settles once the first load has reported. */
  ready(): Promise<void> {
    return this.readySignal;
  }

  /** Whether a change is waiting or under way. */
  get busy(): boolean {
    return this.pending > 0;
  }

  /**
   * Queues a change. It runs after every change queued before it has ended;
   * onDone receives the list stored, onFail the failure of the read or write.
   */
  keep(change: FoldersChange, onDone: (list: string[]) => void, onFail: (failure: unknown) => void): void {
    this.pending++;
    this.chain = this.chain
      .then(() => this.step(change, onDone, onFail))
      .catch((error: unknown) => {
        // A callback that threw must not stop the changes after it.
        setTimeout(() => {
          throw error;
        });
      })
      .finally(() => this.pending--);
  }

  private async step(change: FoldersChange, onDone: (list: string[]) => void, onFail: (failure: unknown) => void) {
    if (!this.hasReading) {
      let read: string[] | null;
      try {
        read = await this.read();
      } catch (failure) {
        onFail(failure);
        return;
      }
      this.latest = read ?? [];
      this.hasReading = true;
    }
    const next = change(this.latest);
    if (next === null) return;
    try {
      await this.write(next);
    } catch (failure) {
      onFail(failure);
      return;
    }
    this.latest = next;
    this.hasReading = true;
    onDone(next);
  }
}
