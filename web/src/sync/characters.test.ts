import { beforeEach, describe, expect, test, vi } from "vitest";

import { holdCalls, type HeldCall } from "../../tests/calls";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/fake";
import {
  claimCharacter,
  claimStore,
  ClaimStore,
  onCharacters,
  openProfile,
  readCharacters,
  type CharacterView,
  type ClaimOutcome,
  type ClaimRow,
  type Role,
} from "./characters";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const ADA: CharacterView = { guid: "Player-1-A", name: "Ada", className: "Mage", standing: "held" };
const BO: CharacterView = { guid: "Player-1-B", name: "Bo", className: null, standing: "held" };

let shell: FakeTransport;
let store: ClaimStore;
let reload: ReturnType<typeof vi.fn<() => Promise<void>>>;
beforeEach(() => {
  shell = new FakeTransport();
  setTransport(shell);
  store = new ClaimStore();
  reload = vi.fn(() => Promise.resolve());
});

const NO_ROW: ClaimRow = { claiming: false, line: "", closed: false };

describe("claim", () => {
  test.each<{
    name: string;
    role?: Role;
    answer: () => unknown;
    outcome: ClaimOutcome;
    row: ClaimRow;
    sent: boolean;
    reloaded: boolean;
  }>([
    {
      name: "no role: the line asks for one and nothing is sent",
      answer: () => null,
      outcome: "line",
      row: { claiming: false, line: "Choose a role.", closed: false },
      sent: false,
      reloaded: false,
    },
    {
      name: "taken: the list is read again, the row keeps only its role",
      role: "healer",
      answer: () => null,
      outcome: "claimed",
      row: { role: "healer", claiming: false, line: "", closed: false },
      sent: true,
      reloaded: true,
    },
    {
      name: "refused: the row closes on the profile line",
      role: "tank",
      answer: () => {
        throw "refused";
      },
      outcome: "closed",
      row: { role: "tank", claiming: false, line: "Couldn't claim Ada. Claim it on your profile on the web.", closed: true },
      sent: true,
      reloaded: false,
    },
    {
      name: "unclaimable: the row closes on the name's line",
      role: "melee",
      answer: () => {
        throw "unclaimable";
      },
      outcome: "closed",
      row: { role: "melee", claiming: false, line: "Couldn't claim Ada. Tessary doesn't take that name.", closed: true },
      sent: true,
      reloaded: false,
    },
    {
      name: "failed: a line, and the row stays open for another try",
      role: "ranged",
      answer: () => {
        throw "failed";
      },
      outcome: "line",
      row: { role: "ranged", claiming: false, line: "Something went wrong.", closed: false },
      sent: true,
      reloaded: false,
    },
    {
      name: "any other failure text reads as failed",
      role: "ranged",
      answer: () => {
        throw "Command sync_claim not found";
      },
      outcome: "line",
      row: { role: "ranged", claiming: false, line: "Something went wrong.", closed: false },
      sent: true,
      reloaded: false,
    },
  ])("$name", async ({ role, answer, outcome, row, sent, reloaded }) => {
    shell.answerWith("sync_claim", answer);
    if (role !== undefined) store.choose(ADA.guid, role);
    expect(await store.claim(ADA, reload)).toBe(outcome);
    expect(store.row(ADA.guid)).toEqual(row);
    expect(shell.argsOf("sync_claim")).toEqual(sent ? [{ guid: ADA.guid, role }] : []);
    expect(reload).toHaveBeenCalledTimes(reloaded ? 1 : 0);
  });

  test("choosing a role takes the line away", async () => {
    await store.claim(ADA, reload);
    store.choose(ADA.guid, "tank");
    expect(store.row(ADA.guid)).toEqual({ role: "tank", claiming: false, line: "", closed: false });
  });

  test("two quick presses send one claim; a closed row sends nothing more", async () => {
    const held = holdCalls(shell, "sync_claim");
    store.choose(ADA.guid, "tank");
    const first = store.claim(ADA, reload);
    const second = store.claim(ADA, reload);
    expect(await second).toBe("busy");
    await settle();
    expect(held).toHaveLength(1);
    expect(store.row(ADA.guid).claiming).toBe(true);
    held[0]!.fail("refused");
    expect(await first).toBe("closed");
    expect(await store.claim(ADA, reload)).toBe("busy");
    expect(shell.argsOf("sync_claim")).toHaveLength(1);
  });

  test("a claim taken stays claiming until the list is read again", async () => {
    shell.answer("sync_claim", null);
    let readDone!: () => void;
    reload.mockImplementation(() => new Promise<void>((resolve) => (readDone = resolve)));
    store.choose(ADA.guid, "tank");
    const claimed = store.claim(ADA, reload);
    await settle();
    expect(reload).toHaveBeenCalledTimes(1);
    expect(store.row(ADA.guid).claiming).toBe(true);
    readDone();
    expect(await claimed).toBe("claimed");
    expect(store.row(ADA.guid).claiming).toBe(false);
  });

  test("a failed read after a claim taken still ends the claim", async () => {
    shell.answer("sync_claim", null);
    reload.mockImplementation(() => Promise.reject(new Error("gone")));
    store.choose(ADA.guid, "tank");
    expect(await store.claim(ADA, reload)).toBe("claimed");
    expect(store.row(ADA.guid).claiming).toBe(false);
  });

  test.each<{ name: string; clearWhile: "the claim" | "the read"; answer: (held: HeldCall) => void }>([
    { name: "taken, cleared while the claim runs", clearWhile: "the claim", answer: (held) => held.answer(null) },
    { name: "refused, cleared while the claim runs", clearWhile: "the claim", answer: (held) => held.fail("refused") },
    { name: "failed, cleared while the claim runs", clearWhile: "the claim", answer: (held) => held.fail("failed") },
    { name: "taken, cleared while the list is read again", clearWhile: "the read", answer: (held) => held.answer(null) },
  ])("signed out meanwhile ($name): the answer changes nothing and the store stays empty", async ({ clearWhile, answer }) => {
    const held = holdCalls(shell, "sync_claim");
    let readDone!: () => void;
    reload.mockImplementation(() => new Promise<void>((resolve) => (readDone = resolve)));
    store.choose(ADA.guid, "tank");
    store.choose(BO.guid, "healer");
    const claimed = store.claim(ADA, reload);
    await settle();
    if (clearWhile === "the claim") {
      store.clear();
      answer(held[0]!);
    } else {
      answer(held[0]!);
      await settle();
      store.clear();
      readDone();
    }
    expect(await claimed).toBe("busy");
    expect(store.row(ADA.guid)).toEqual(NO_ROW);
    expect(store.row(BO.guid)).toEqual(NO_ROW);
  });
});

describe("forget", () => {
  test.each<{ name: string; list: CharacterView[]; kept: string[] }>([
    { name: "both still held: both kept", list: [ADA, BO], kept: [ADA.guid, BO.guid] },
    { name: "one gone from the list", list: [BO], kept: [BO.guid] },
    { name: "one no longer held", list: [{ ...ADA, standing: "waiting" }, BO], kept: [BO.guid] },
    { name: "an empty list: only the claim under way stays", list: [], kept: [] },
  ])("$name", async ({ list, kept }) => {
    holdCalls(shell, "sync_claim");
    const carl: CharacterView = { guid: "Player-1-C", name: "Carl", className: "Rogue", standing: "held" };
    store.choose(ADA.guid, "tank");
    store.choose(BO.guid, "melee");
    store.choose(carl.guid, "ranged");
    void store.claim(carl, reload);
    await settle();
    const changes = store.changes;
    store.forget(list);
    const rows = [ADA.guid, BO.guid].filter((guid) => store.row(guid).role !== undefined);
    expect(rows).toEqual(kept);
    expect(store.row(carl.guid).claiming).toBe(true);
    expect(store.changes > changes).toBe(kept.length < 2);
  });
});

test("every change tells the followers and raises the version; clear raises its own counter too", () => {
  const heard = vi.fn();
  const stop = store.subscribe(heard);
  store.choose(ADA.guid, "tank");
  store.clear();
  expect(heard).toHaveBeenCalledTimes(2);
  expect(store.changes).toBe(2);
  expect(store.cleared).toBe(1);
  stop();
  store.choose(ADA.guid, "tank");
  expect(heard).toHaveBeenCalledTimes(2);
});

describe("the characters loader", () => {
  test("hands each list to its listeners before its caller has it; the screen's store forgets by it", async () => {
    const order: string[] = [];
    const stop = onCharacters((list) => order.push(`listener: ${list.length}`));
    shell.answer("sync_characters", [{ ...ADA, standing: "declined" }, BO]);
    claimStore.choose(ADA.guid, "tank");
    claimStore.choose(BO.guid, "healer");
    const list = await readCharacters();
    order.push(`caller: ${list.length}`);
    stop();
    expect(order).toEqual(["listener: 2", "caller: 2"]);
    expect(claimStore.row(ADA.guid)).toEqual(NO_ROW);
    expect(claimStore.row(BO.guid).role).toBe("healer");
    claimStore.clear();
  });

  test("a failed read reaches no listener and fails with its text", async () => {
    const heard = vi.fn();
    const stop = onCharacters(heard);
    shell.fail("sync_characters", "the uploads' state is busy");
    await expect(readCharacters()).rejects.toBe("the uploads' state is busy");
    stop();
    expect(heard).not.toHaveBeenCalled();
  });
});

test("opening the profile and claiming send the commands the native side takes", async () => {
  shell.answer("sync_claim", null).answer("sync_open_profile", null);
  await claimCharacter("Player-1-A", "tank");
  await openProfile();
  expect(shell.calls).toEqual([
    { cmd: "sync_claim", args: { guid: "Player-1-A", role: "tank" } },
    { cmd: "sync_open_profile", args: {} },
  ]);
});
