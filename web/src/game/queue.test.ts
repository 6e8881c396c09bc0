import { expect, test, vi } from "vitest";

import { ChosenFoldersQueue } from "./queue";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
// Lets every promise step that is due run, without timers.
const microtasks = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// A store whose reads and writes wait for the test.
function store() {
  const writes: { list: string[]; done: () => void; fail: () => void }[] = [];
  const reads: { answer: (list: string[] | null) => void; fail: () => void }[] = [];
  const write = vi.fn(
    (list: string[]) =>
      new Promise<void>((resolve, reject) => writes.push({ list, done: resolve, fail: () => reject("no disk") })),
  );
  const read = vi.fn(
    () => new Promise<string[] | null>((resolve, reject) => reads.push({ answer: resolve, fail: () => reject("no") })),
  );
  return { writes, reads, queue: new ChosenFoldersQueue(write, read) };
}

const append = (path: string) => (latest: readonly string[]) => [...latest, path];

test.each([
  ["the first report is taken, even stale", [[["a"], false]], ["a"]],
  [
    "a fresh report is taken",
    [
      [["a"], true],
      [["b"], true],
    ],
    ["b"],
  ],
  [
    "a stale report after a reading is not",
    [
      [["a"], true],
      [["b"], false],
    ],
    ["a"],
  ],
  [
    "a stale report is taken when nothing was read yet",
    [
      [undefined, true],
      [["b"], false],
    ],
    ["b"],
  ],
  ["null counts as empty", [[null, true]], []],
] as const)("landed: %s", (_, reports, latest) => {
  const { queue } = store();
  for (const [chosen, fresh] of reports)
    queue.landed(chosen === undefined ? undefined : { chosen: chosen as string[] | null }, fresh);
  expect(queue.latest).toEqual(latest);
});

test("the ready signal fires on the first report, even one without a value", async () => {
  const { queue } = store();
  let ready = false;
  void queue.ready().then(() => (ready = true));
  await settle();
  expect(ready).toBe(false);
  queue.landed(undefined, true);
  await settle();
  expect(ready).toBe(true);
  expect(queue.hasReading).toBe(false);
});

test("changes are written strictly one after another, each from the list the one before stored", async () => {
  const { queue, writes } = store();
  queue.landed({ chosen: ["a"] }, true);
  const done: string[][] = [];
  queue.keep(
    append("b"),
    (list) => done.push(list),
    () => {},
  );
  queue.keep(
    append("c"),
    (list) => done.push(list),
    () => {},
  );
  await settle();
  expect(writes.map((w) => w.list)).toEqual([["a", "b"]]);
  expect(queue.busy).toBe(true);
  writes[0]!.done();
  await settle();
  expect(writes.map((w) => w.list)).toEqual([
    ["a", "b"],
    ["a", "b", "c"],
  ]);
  writes[1]!.done();
  await settle();
  expect(done).toEqual([
    ["a", "b"],
    ["a", "b", "c"],
  ]);
  expect(queue.latest).toEqual(["a", "b", "c"]);
  expect(queue.busy).toBe(false);
});

test("a failed write keeps the latest list and the next change still runs, from it", async () => {
  const { queue, writes } = store();
  queue.landed({ chosen: ["a"] }, true);
  const failed: unknown[] = [];
  queue.keep(
    append("b"),
    () => {},
    (failure) => failed.push(failure),
  );
  queue.keep(
    append("c"),
    () => {},
    () => {},
  );
  await settle();
  writes[0]!.fail();
  await settle();
  expect(failed).toEqual(["no disk"]);
  expect(writes[1]!.list).toEqual(["a", "c"]);
});

test("without a reading the queue reads first; a failed read ends that change only", async () => {
  const { queue, reads, writes } = store();
  const failed: unknown[] = [];
  queue.keep(
    append("b"),
    () => {},
    (failure) => failed.push(failure),
  );
  queue.keep(
    append("c"),
    () => {},
    () => {},
  );
  await settle();
  reads[0]!.fail();
  await settle();
  expect(failed).toEqual(["no"]);
  reads[1]!.answer(null);
  await settle();
  expect(writes.map((w) => w.list)).toEqual([["c"]]);
});

test("a change that answers nothing writes nothing; a callback that throws stops no later change", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout"] });
  try {
    const { queue, writes } = store();
    queue.landed({ chosen: [] }, true);
    queue.keep(
      () => null,
      () => {},
      () => {},
    );
    queue.keep(
      append("a"),
      () => {
        throw new Error("broken");
      },
      () => {},
    );
    queue.keep(
      append("b"),
      () => {},
      () => {},
    );
    await microtasks();
    expect(writes).toHaveLength(1);
    writes[0]!.done();
    await microtasks();
    expect(writes).toHaveLength(2);
    expect(writes[1]!.list).toEqual(["a", "b"]);
    expect(() => vi.runAllTimers()).toThrow("broken");
  } finally {
    vi.useRealTimers();
  }
});
