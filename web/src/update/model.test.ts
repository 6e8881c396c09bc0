import { describe, expect, test } from "vitest";

import { NO_UPDATE, updateAt } from "../../tests/update/fixtures";
import { ROW_MARKS, updateBadge, updateNotice, type UpdateNoticeModel } from "./model";
import type { UpdateView } from "./views";

type Shown = Omit<UpdateNoticeModel, "version">;

describe("the notice", () => {
  test.each<[string, UpdateView, string | null, Shown]>([
    [
      "offered",
      updateAt("offered"),
      null,
      {
        state: "offered",
        line: "Tessary 1.1.0 is available.",
        row: "Tessary 1.1.0 is available.",
        failed: false,
        button: "update",
        label: "Update",
        alone: "Update Tessary",
      },
    ],
    [
      "downloading",
      updateAt("downloading"),
      null,
      {
        state: "downloading",
        line: "Downloading Tessary 1.1.0…",
        row: "Tessary 1.1.0 is available.",
        failed: false,
        button: "none",
        label: "",
        alone: "Downloading…",
      },
    ],
    [
      "a download the player asked for failed",
      updateAt("offered", { failed: true, asked: true }),
      null,
      {
        state: "downloadFailed",
        line: "Couldn't download the update.",
        row: "Couldn't download the update.",
        failed: true,
        button: "update",
        label: "Try again",
        alone: "Update Tessary",
      },
    ],
    [
      "a download begun by itself failed",
      updateAt("offered", { failed: true, asked: false }),
      null,
      {
        state: "downloadFailed",
        line: "Couldn't download the update.",
        row: "Couldn't download the update.",
        failed: true,
        button: "update",
        label: "Update",
        alone: "Update Tessary",
      },
    ],
    [
      "ready",
      updateAt("ready"),
      null,
      {
        state: "ready",
        line: "Update ready.",
        row: "Update ready.",
        failed: false,
        button: "restart",
        label: "Restart",
        alone: "Restart Tessary",
      },
    ],
    [
      "ready, a restart of another version failed",
      updateAt("ready"),
      "1.0.9",
      { state: "ready", line: "Update ready.", row: "Update ready.", failed: false, button: "restart", label: "Restart", alone: "Restart Tessary" },
    ],
    [
      "ready, its restart failed",
      updateAt("ready"),
      "1.1.0",
      {
        state: "restartFailed",
        line: "Couldn't install the update.",
        row: "Couldn't install the update.",
        failed: true,
        button: "restart",
        label: "Try again",
        alone: "Restart Tessary",
      },
    ],
    [
      "a failed restart does not outlast the version being ready",
      updateAt("offered"),
      "1.1.0",
      {
        state: "offered",
        line: "Tessary 1.1.0 is available.",
        row: "Tessary 1.1.0 is available.",
        failed: false,
        button: "update",
        label: "Update",
        alone: "Update Tessary",
      },
    ],
  ])("%s", (_, view, failedRestart, shown) => {
    expect(updateNotice(view, failedRestart)).toEqual({ ...shown, version: "1.1.0" });
  });

  test.each<[string, UpdateView | null]>([
    ["before the first answer", null],
    ["without an update (also while one downloads by itself)", NO_UPDATE],
    ["after a failure of a version no longer offered", { update: null, failed: true, asked: true }],
  ])("none %s", (_, view) => {
    expect(updateNotice(view, "1.1.0")).toBeNull();
    expect(updateBadge(view, "1.1.0")).toBeNull();
  });
});

test.each<[string, UpdateView, string | null, string, string | null]>([
  ["offered", updateAt("offered"), null, "waiting", "waiting"],
  ["downloading: no badge", updateAt("downloading"), null, "pending", null],
  ["ready", updateAt("ready"), null, "waiting", "waiting"],
  ["download failed", updateAt("offered", { failed: true }), null, "needsYou", "needsYou"],
  ["restart failed", updateAt("ready"), "1.1.0", "needsYou", "needsYou"],
])("marks when %s: row %s, tab badge %s", (_, view, failedRestart, row, badge) => {
  expect(ROW_MARKS[updateNotice(view, failedRestart)!.state]).toBe(row);
  expect(updateBadge(view, failedRestart)).toBe(badge);
});
