import { useState } from "react";

import type { Point } from "../../src/lib/press";
import { AccountsPanel, AccountsQuestions, BackupsPanel, yoursAfterCopy } from "../../src/sync";
import { Sheet, SheetContent } from "../../src/ui";

// Around each screen, the frame its host gives it: a bar where the header
// stands, the main column, and the step block, the sheet or the Settings
// panels.
export function SyncPage({
  screen,
  from,
  report,
}: {
  screen: string;
  from: Point | null;
  report: (name: string) => void;
}) {
  const [sheetOpen, setSheetOpen] = useState(true);
  return (
    <div className="flex min-h-screen flex-col">
      <div data-testid="bar-stand-in" className="h-[3.25rem] shrink-0 border-b border-border bg-nav" />
      <main className="mx-auto grid w-full max-w-[42rem] gap-6 px-6 pt-6 pb-8">
        {screen === "step" && (
          <div className="panel gold-rule grid gap-1 p-7">
            <p className="text-xs font-semibold text-muted-foreground">Step 4 of 4</p>
            <AccountsQuestions
              from={from}
              onDone={() => report("done")}
              onLeaving={(leaving) => report(leaving === null ? "leaving null" : "leaving")}
            />
          </div>
        )}
        {screen === "sheet" && (
          <>
            <h2 id="status-heading" tabIndex={-1} className="type-heading text-xl outline-none">
              Status
            </h2>
            <Sheet open={sheetOpen}>
              <SheetContent onOpenAutoFocus={(event) => event.preventDefault()}>
                <AccountsQuestions
                  inSheet
                  from={from}
                  onDone={() => {
                    report("done");
                    setSheetOpen(false);
                  }}
                  onLeaving={(leaving) => report(leaving === null ? "leaving null" : "leaving")}
                />
              </SheetContent>
            </Sheet>
          </>
        )}
        {screen === "settings" && (
          <>
            <section aria-labelledby="settings-accounts" className="panel grid gap-4 p-6">
              <h3 id="settings-accounts" className="type-label">
                Your WoW accounts
              </h3>
              <AccountsPanel
                asksWhetherYours={(view) => yoursAfterCopy(view, new Set(["id-Rhea"]))}
                onAsk={(installId) => report(`ask ${installId}`)}
              />
            </section>
            <section aria-labelledby="settings-backups" className="panel grid gap-4 p-6">
              <h3 id="settings-backups" className="type-label">
                Backups
              </h3>
              <BackupsPanel />
            </section>
          </>
        )}
      </main>
    </div>
  );
}
