import { expect, test } from "vitest";

import { PendingTracker } from "./pending";

function held() {
  let resolve!: () => void;
  let reject!: (reason: string) => void;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

test("waiting ends only once every request has settled, those added meanwhile too, failed ones included", async () => {
  const tracker = new PendingTracker();
  const first = held();
  const second = held();
  const late = held();
  tracker.track(first.promise);
  tracker.track(second.promise).catch(() => {});
  let idle = false;
  const waiting = tracker.idle().then(() => (idle = true));

  first.resolve();
  await Promise.resolve();
  tracker.track(late.promise);
  second.reject("refused");
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(idle).toBe(false);
  expect(tracker.size).toBe(1);

  late.resolve();
  await waiting;
  expect(tracker.size).toBe(0);
});

test("with nothing pending, waiting ends at once", async () => {
  await expect(new PendingTracker().idle()).resolves.toBeUndefined();
});
