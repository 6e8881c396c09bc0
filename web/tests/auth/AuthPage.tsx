import { horizontalLogoUrl, logoUrl, markUrl } from "../../src/assets/logos";
import { AccountMenu, SignInPanel, useAuthView } from "../../src/auth";

// Around each piece, the frame the root gives it: the splash with the panel
// under the logo, or a header whose account slot holds the menu.
export function AuthPage({ screen, name }: { screen: string; name: string | null }) {
  if (screen === "menu") {
    return (
      <div className="flex min-h-screen flex-col">
        <header className="flex h-[3.25rem] shrink-0 items-center gap-3 border-b border-border bg-nav px-4 sm:px-6">
          <img src={horizontalLogoUrl} alt="Tessary" width={134} height={28} className="hidden h-7 w-auto sm:block" />
          <img src={markUrl} alt="Tessary" width={29} height={28} className="h-7 w-auto sm:hidden" />
          <nav data-testid="tabs-stand-in" className="flex shrink-0 gap-1 text-sm font-semibold">
            <span className="px-2.5">Status</span>
            <span className="px-2.5">Settings</span>
          </nav>
          <div data-update-slot="" className="min-w-0 flex-1" />
          <div className="-mr-3 flex min-w-20 justify-end">
            <AccountMenu displayName={name} />
          </div>
        </header>
        <main className="grid flex-1 place-items-center p-6">
          <button type="button" className="text-sm text-muted-foreground">
            Something else on the page
          </button>
        </main>
      </div>
    );
  }
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-6 p-8">
      <h1>
        <img src={logoUrl} alt="Tessary" width={224} height={188} className="h-[min(11.75rem,40vh)] w-auto" />
      </h1>
      {screen === "resume" ? (
        <div inert className="panel gold-rule grid w-full max-w-sm justify-items-center gap-1 p-7">
          <SignInPanel view={{ number: 0, status: "signedOut", notice: null }} />
        </div>
      ) : (
        <Splash />
      )}
    </div>
  );
}

function Splash() {
  const value = useAuthView();
  if (typeof value === "string" || value.status === "signedIn") return null;
  return (
    <div className="panel gold-rule grid w-full max-w-sm justify-items-center gap-1 p-7">
      <SignInPanel view={value} />
    </div>
  );
}
