// Views as the game commands answer them, for the screens' tests and test pages.

import type { FindView, SempralFolder, WowFolder } from "../../src/game/views";

const PRODUCTS: Record<string, [product: string, version: string]> = {
  _retail_: ["wow", "11.1.5.60392"],
  _classic_: ["wow_classic", "4.4.2.60192"],
  _classic_era_: ["wow_classic_era", "1.15.7.60277"],
  _ptr_: ["wowt", "11.1.7.60520"],
  _beta_: ["wow_beta", "12.0.0.60800"],
};

export function sempral(wowPath: string, name: string): SempralFolder {
  const [product, version] = PRODUCTS[name] ?? ["wow", "11.1.5.60392"];
  // Host paths keep their own separator.
  const path = `${wowPath}${wowPath.startsWith("/") ? "/" : "\\"}${name}`;
  return { name, path, product, version, executable: name === "_beta_" ? null : "Wow.exe" };
}

export function wowFolder(path: string, ...names: string[]): WowFolder {
  return { path, sempralFolders: names.map((name) => sempral(path, name)) };
}

export function viewOf(...wowFolders: WowFolder[]): FindView {
  return { wowFolders };
}

/** A command's calls whose answers the test gives, one by one, in any order. */
export interface HeldCall {
  args: Record<string, unknown>;
  answer(value: unknown): void;
  fail(text: string): void;
}

/** Holds every call of the command until the test answers it. */
export function holdCalls(
  shell: { answerWith(cmd: string, answer: (args: Record<string, unknown>) => unknown): unknown },
  cmd: string,
): HeldCall[] {
  const held: HeldCall[] = [];
  shell.answerWith(
    cmd,
    (args) => new Promise((resolve, reject) => held.push({ args, answer: resolve, fail: (text) => reject(text) })),
  );
  return held;
}
