// The requests a screen has sent and not yet seen settle, so that it can wait
// for all of them before it reads what they changed.
export class PendingTracker {
  private readonly pending = new Set<Promise<unknown>>();

  /** Tracks the request until it settles, whichever way; answers the request itself. */
  track<T>(request: Promise<T>): Promise<T> {
    this.pending.add(request);
    const settled = () => void this.pending.delete(request);
    request.then(settled, settled);
    return request;
  }

  get size(): number {
    return this.pending.size;
  }

  /** Settles once no request is pending, waiting again for any that arrive meanwhile. Never fails. */
  async idle(): Promise<void> {
    while (this.pending.size > 0) await Promise.allSettled([...this.pending]);
  }
}
