// What the update commands answer, as the screens read it, and one wrapper
// per command. The wrappers add nothing to the call: no retry, no caching, no
// change to the answer.

import { callCommand, listenTo, type EventHandler, type Unlisten } from "../bridge";

export type UpdateStage = "offered" | "downloading" | "ready";

/** The application's own update as `settings_update` answers it. */
export interface UpdateView {
  /** null while no newer version is offered, also while one downloads by itself. */
  update: { version: string; stage: UpdateStage } | null;
  /** The last download of the offered version failed. */
  failed: boolean;
  /** The failed download was one the player asked for; false whenever `failed` is. */
  asked: boolean;
}

export const readUpdate = () => callCommand<UpdateView>("settings_update");

/** Starts downloading the offered version. */
export const downloadUpdate = () => callCommand<null>("settings_download_update");

/** Installs the ready version and restarts; settles only when that failed, usually. */
export const restartToUpdate = () => callCommand<null>("settings_restart_to_update");

export const readUpdateAutomatically = () => callCommand<boolean>("settings_update_automatically");

export const chooseUpdateAutomatically = (on: boolean) =>
  callCommand<null>("settings_choose_update_automatically", { on });

export const UPDATE_CHANGED = "update-changed";

/** Hears every "update-changed"; it carries nothing. */
export const listenUpdateChanged = (handler: EventHandler): Promise<Unlisten> => listenTo(UPDATE_CHANGED, handler);
