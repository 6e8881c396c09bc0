/// <reference types="node" />
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, test } from "vitest";

import { lastPathPart, pathKey, samePath } from "./paths";

// The table the native side's tests read as well: both sides must give the
// same key, byte for byte.
type Case = Record<string, unknown> & { name: string };
const cases = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../tests/data/path_key_cases.json"), "utf8"),
) as { paths: Case[]; samePath: Case[] };

// A case's text, or its raw bytes decoded as the native side decodes a path.
function text(entry: Case, field: string): string {
  const hex = entry[`${field}Hex`];
  if (typeof hex !== "string") return entry[field] as string;
  const bytes = Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}

const bytes = (value: string) => Array.from(new TextEncoder().encode(value));

describe("pathKey agrees with the native path key", () => {
  test("the table has cases", () => {
    expect(cases.paths.length).toBeGreaterThan(30);
    expect(cases.samePath.length).toBeGreaterThan(10);
  });

  test.each(cases.paths.map((entry) => [entry.name, entry] as const))("%s", (_, entry) => {
    expect(bytes(pathKey(text(entry, "input")))).toEqual(bytes(entry.key as string));
  });
});

describe("samePath agrees with the native comparison", () => {
  test.each(cases.samePath.map((entry) => [entry.name, entry] as const))("%s", (_, entry) => {
    const [a, b] = [text(entry, "a"), text(entry, "b")];
    expect(samePath(a, b)).toBe(entry.same);
    expect(samePath(b, a)).toBe(entry.same);
  });
});

test.each([
  ["an unpaired high surrogate", "C:\\Ga\uD800me", "C:\\Ga\uFFFDme", true],
  ["an unpaired low surrogate at the end", "C:\\Game\uDC00", "c:/game\uFFFD/", true],
  ["a paired surrogate stays a letter", "C:\\\uD801\uDC00", "c:\\\uD801\uDC28", true],
  ["a trailing separator, a slash and letter case", "C:\\Games\\WoW\\_retail_", "c:/games/wow/_RETAIL_\\", true],
  ["another folder", "C:\\Games\\WoW\\_retail_", "C:\\Games\\WoW\\_retail_2", false],
])("samePath: %s", (_, a, b, same) => {
  expect(samePath(a, b)).toBe(same);
});

test.each([
  ["C:\\Games\\World of Warcraft\\_retail_", "_retail_"],
  ["/home/ada/Games/WoW/_classic_/", "_classic_"],
  ["C:\\Games/WoW\\\\_ptr_", "_ptr_"],
  ["C:", "C:"],
  ["\\\\", "\\\\"],
  ["", ""],
])("lastPathPart(%j) is %j", (path, part) => {
  expect(lastPathPart(path)).toBe(part);
});
