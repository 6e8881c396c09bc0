// The window closes to the tray and keeps the page, often for hours beside a
// game: nothing of ours should wake the page then. The shell hides the view
// with its window, which the page sees as its visibility.

const shown = () => document.visibilityState !== "hidden";

/**
 * Runs `tick` every `ms` while the page is shown. While it is hidden no timer
 * is left; on showing again `tick` runs at once, so what it keeps current is
 * right in the first frame, then every `ms` again. Answers the stop.
 */
export function everyWhileShown(ms: number, tick: () => void): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const start = () => {
    if (timer === undefined) timer = setInterval(tick, ms);
  };
  const pause = () => {
    clearInterval(timer);
    timer = undefined;
  };
  const follow = () => {
    if (!shown()) return pause();
    if (timer !== undefined) return;
    tick();
    start();
  };
  if (shown()) start();
  document.addEventListener("visibilitychange", follow);
  return () => {
    document.removeEventListener("visibilitychange", follow);
    pause();
  };
}
