// The application's update as `settings_update` answers it, and a fake
// native side of the update commands, for the screens' tests and test pages.

import type { FakeTransport } from "../../src/bridge/fake";
import type { UpdateStage, UpdateView } from "../../src/update/views";

export const NO_UPDATE: UpdateView = { update: null, failed: false, asked: false };

/** A view of the version at that stage; a failed one was asked for unless told otherwise. */
export function updateAt(stage: UpdateStage, fields: Partial<Omit<UpdateView, "update">> = {}, version = "1.1.0"): UpdateView {
  const failed = fields.failed ?? false;
  return { update: { version, stage }, failed, asked: failed && (fields.asked ?? true) };
}

/**
 * The native side of the update commands over a fake transport: "Update"
 * moves an offered version to downloading and says so with
 * "update-changed"; a restart fails as the program's does when nothing is
 * ready, and otherwise as `restart` says (by default it never answers, as
 * the program ends).
 */
export class FakeUpdate {
  automatic = true;
  /** What a restart with a ready version answers: a failure text, or null for one that never answers. */
  restart: string | null = null;

  constructor(
    private readonly shell: FakeTransport,
    public view: UpdateView = NO_UPDATE,
  ) {
    shell.answerWith("settings_update", () => structuredClone(this.view));
    shell.answerWith("settings_download_update", () => {
      const update = this.view.update;
      if (update?.stage === "offered") this.view = { update: { ...update, stage: "downloading" }, failed: false, asked: false };
      queueMicrotask(() => shell.emit("update-changed"));
      return null;
    });
    shell.answerWith("settings_restart_to_update", () => {
      if (this.view.update?.stage !== "ready") throw "no update is ready";
      if (this.restart === null) return new Promise(() => {});
      throw this.restart;
    });
    shell.answerWith("settings_update_automatically", () => this.automatic);
    shell.answerWith("settings_choose_update_automatically", ({ on }) => {
      this.automatic = on as boolean;
      return null;
    });
  }

  /** The view changes, and the screens are told. */
  change(view: UpdateView): void {
    this.view = view;
    this.shell.emit("update-changed");
  }
}
