// The update notice over the fake native side, for the browser tests only;
// it is not part of the program's build. "?stage=" picks the update shown
// ("offered", "downloading", "ready", "failed"); "?width=" the width of the
// start screen's corner the window form stands in. The tests reach the fake
// as window.fakeUpdate.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { setTransport } from "../../src/bridge";
import { FakeTransport } from "../../src/bridge/fake";
import { UpdateNotice, type UpdateStage } from "../../src/update";
import { FakeUpdate, updateAt } from "./fixtures";

declare global {
  interface Window {
    fakeUpdate: FakeUpdate;
  }
}

const params = new URLSearchParams(location.search);
const stage = params.get("stage") ?? "offered";
const shell = new FakeTransport();
window.fakeUpdate = new FakeUpdate(
  shell,
  stage === "failed" ? updateAt("offered", { failed: true }) : updateAt(stage as UpdateStage),
);
setTransport(shell);

createRoot(document.getElementById("root")!).render(
  <div className="grid gap-6 p-6">
    <div data-corner="" className="@container flex justify-end" style={{ width: `${params.get("width") ?? 400}px` }}>
      <UpdateNotice placement="window" />
    </div>
    <main className="grid max-w-xl gap-4">
      <h2 tabIndex={-1} className="type-heading text-xl">
        Tessary
      </h2>
      <UpdateNotice placement="settings" />
    </main>
  </div>,
);
