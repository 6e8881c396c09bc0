import { FindStep, mergeOffers, NewFolderOffers, useFolderOffers, WowFoldersPanel } from "../../src/game";

// Around each screen, the frame its host gives it: a bar where the header
// stands, the main column, and the step block or the Settings panel.
export function GamePage({ screen, report }: { screen: string; report: (name: string) => void }) {
  return (
    <div className="flex min-h-screen flex-col">
      <div data-testid="bar-stand-in" className="h-[3.25rem] shrink-0 border-b border-border bg-nav" />
      <main className="mx-auto grid w-full max-w-[42rem] gap-6 px-6 pt-6 pb-8">
        {screen === "find" && (
          <div className="panel gold-rule grid gap-1 p-7">
            <p className="text-xs font-semibold text-muted-foreground">Step 2 of 4</p>
            <FindStep onDone={() => report("done")} />
          </div>
        )}
        {screen === "settings" && (
          <section id="settings-wow" aria-labelledby="settings-wow-title" className="panel grid gap-4 p-6">
            <h3 id="settings-wow-title" className="type-label">
              World of Warcraft
            </h3>
            <WowFoldersPanel onChanged={() => report("changed")} onDrawn={() => report("drawn")} />
          </section>
        )}
        {screen === "offers" && <Offers />}
      </main>
    </div>
  );
}

function Offers() {
  const { offers, answered, answer } = useFolderOffers();
  return (
    <section aria-labelledby="status-folders" className="grid gap-2">
      <h2 id="status-folders" tabIndex={-1} className="type-heading text-xl outline-none">
        Your folders
      </h2>
      <NewFolderOffers
        offers={offers}
        shown={mergeOffers(offers, [], answered)}
        onAnswered={answer}
        onKept={() => {}}
        above={() => document.getElementById("status-folders")}
      />
    </section>
  );
}
