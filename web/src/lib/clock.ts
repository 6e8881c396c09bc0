import { useSyncExternalStore } from "react";

/**
 * The time a page's relative texts ("5 min ago") are said at. A tick renders
 * again only the texts it changes: rendering a whole page for them once a
 * minute wakes the script engine's compilers and collector for hours on end.
 */
export class Clock {
  private readonly listeners = new Set<() => void>();

  constructor(private at: number) {}

  /** The time the texts are said at now. */
  get now(): number {
    return this.at;
  }

  readonly follow = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Moves the time; the texts it changes render again. */
  tick(at: number) {
    this.at = at;
    this.listeners.forEach((listener) => listener());
  }

  /**
   * Moves the time for a render of the whole page that is already due, which
   * renders every text with it; telling the texts first would show them
   * briefly at the new time over the old data.
   */
  setForRender(at: number) {
    this.at = at;
  }
}

/** The text `textAt` says at the clock's time, rendered again only when it changes. */
export function useClockText(clock: Clock, textAt: (at: number) => string): string {
  return useSyncExternalStore(clock.follow, () => textAt(clock.now));
}
