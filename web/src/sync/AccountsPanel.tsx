import { useNativeState } from "../bridge";
import { samePath } from "../game/paths";
import { Row, ToggleSetting } from "../ui";
import { accountRows } from "./installs";
import { NO_ACCOUNT_IN_FOLDERS, NO_ACCOUNT_READ } from "./texts";
import { answerInstall, readInstalls, SYNC_CHANGED, type InstallsView } from "./views";

/** The id of the switch in the row at this place among the panel's rows. */
export const uploadSwitchId = (position: number) => `upload-as-mine-${position}`;

// The stored answer of the install read at this path; an install no longer
// read has none to show.
async function answerAt(path: string): Promise<boolean> {
  const view = await readInstalls();
  const install = view.installs.find((entry) => samePath(entry.path, path));
  if (install === undefined) throw new Error("no install is read there any more");
  return install.answer === true;
}

/**
 * The Settings panel "Your WoW accounts": one row per account. An account
 * whose copy is not chosen, or whose question is still to be asked, waits on
 * the player and leads to the questions; the others are switches that upload
 * the account as the player's own.
 */
export function AccountsPanel({
  asksWhetherYours,
  onAsk,
}: {
  /** The install ids whose yours question the questions are still to ask. */
  asksWhetherYours: (view: InstallsView) => ReadonlySet<string>;
  onAsk: (installId: string) => void;
}) {
  const { value: view } = useNativeState(SYNC_CHANGED, readInstalls);
  if (view === undefined) return null;

  const rows = accountRows(view, asksWhetherYours(view));
  if (rows.length === 0) {
    return (
      <p data-slot="accounts-panel" className="text-sm text-muted-foreground">
        {view.accountsRead ? NO_ACCOUNT_IN_FOLDERS : NO_ACCOUNT_READ}
      </p>
    );
  }
  return (
    <ul data-slot="accounts-panel" className="grid gap-3">
      {rows.map((row, position) =>
        row.kind === "waiting" ? (
          <Row
            key={row.installId}
            state="waiting"
            label={row.label}
            detail={row.characters.length === 0 ? undefined : row.characters.join(", ")}
            value={row.value}
            onPress={() => onAsk(row.installId)}
            className="row-group"
          />
        ) : (
          <li key={row.installId}>
            <ToggleSetting
              id={uploadSwitchId(position)}
              label={row.label}
              value={row.on}
              read={() => answerAt(row.path)}
              keep={(on) => answerInstall(row.installId, on)}
            />
          </li>
        ),
      )}
    </ul>
  );
}
