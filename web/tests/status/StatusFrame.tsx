import { useEffect, useState } from "react";

import {
  AccountsQuestions,
  asksQuestions,
  copyQuestionIds,
  StatusPage,
  type InstallsView,
  type Leaving,
} from "../../src/sync";
import { Sheet, SheetContent } from "../../src/ui";

declare global {
  interface Window {
    /** Asks the page to show an account, as the Settings page does. */
    askFor: (installId: string) => void;
    /** Opens the questions, as the frame does when they are due. */
    openQuestions: () => void;
  }
}

// The frame around the Status page as the screen root gives it: a sticky
// header, the main column, and the questions in the sheet. It hands back the
// focus itself, so the sheet does not.
export function StatusFrame({ report }: { report: (name: string) => void }) {
  const [sheetOpen, setSheetOpen] = useState(false);
  const [leaving, setLeaving] = useState<Leaving | null>(null);
  const [left, setLeft] = useState<ReadonlySet<string> | null>(null);
  const [sheetGone, setSheetGone] = useState(0);
  const [askFor, setAskFor] = useState<string | null>(null);

  useEffect(() => {
    window.askFor = setAskFor;
    window.openQuestions = () => setSheetOpen(true);
  }, []);

  return (
    <div className="flex min-h-screen flex-col">
      <header className="app-bar sticky top-0 z-40 h-[3.25rem] shrink-0 border-b border-border bg-nav" />
      <main className="mx-auto grid w-full max-w-[42rem] gap-6 px-6 pt-6 pb-8">
        <StatusPage
          version="1.0.2"
          focusHeading
          onAsk={() => {
            report(`ask, focus on ${document.activeElement?.id ?? ""}`);
            setSheetOpen(true);
          }}
          onChooseFolders={() => report("choose folders")}
          sheetGone={sheetGone}
          asking={sheetOpen || leaving !== null}
          leaving={leaving}
          left={left}
          asks={(view: InstallsView) => asksQuestions(view, left)}
          askFor={askFor}
          onAskedFor={() => {
            report("asked for");
            setAskFor(null);
          }}
        />
      </main>
      <Sheet open={sheetOpen}>
        <SheetContent
          onOpenAutoFocus={(event) => event.preventDefault()}
          onCloseAutoFocus={(event) => event.preventDefault()}
          onAnimationEnd={(event) => {
            if (!sheetOpen && event.target === event.currentTarget) setSheetGone((count) => count + 1);
          }}
        >
          <AccountsQuestions
            inSheet
            onLeaving={setLeaving}
            onDone={(open) => {
              setLeft(copyQuestionIds(open));
              setLeaving(null);
              setSheetOpen(false);
            }}
          />
        </SheetContent>
      </Sheet>
    </div>
  );
}
