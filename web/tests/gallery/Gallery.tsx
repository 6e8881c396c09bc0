import { useEffect, useState } from "react";

import { horizontalLogoUrl as horizontalUrl, logoUrl, markUrl } from "../../src/assets/logos";
import { dismissOnMouseDown, guardMultiClicks, pressOnMouseDown } from "../../src/lib/press";
import {
  Button,
  CardHeader,
  Menu,
  MenuContent,
  MenuItem,
  MenuLabel,
  MenuSeparator,
  MenuTrigger,
  RadioChip,
  RadioChips,
  Row,
  Sheet,
  SheetContent,
  SheetTitle,
  Spinner,
  StateMark,
  Switch,
  ToggleSetting,
  type MarkState,
} from "../../src/ui";

const STATES: MarkState[] = ["pending", "done", "waiting", "needsYou", "off"];
const VARIANTS = ["default", "outline", "secondary", "ghost", "destructive"] as const;

let stored = true;
const readStored = () => Promise.resolve(stored);
const keepStored = (on: boolean) =>
  new Promise<void>((resolve, reject) =>
    setTimeout(() => {
      // The gallery's store refuses to turn the setting off.
      if (!on) reject(new Error("refused"));
      else resolve(void (stored = on));
    }, 50),
  );

export function Gallery() {
  const [presses, setPresses] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [channel, setChannel] = useState("stable");
  const [on, setOn] = useState(true);

  useEffect(() => guardMultiClicks(window), []);

  return (
    <main className="mx-auto grid max-w-2xl gap-6 p-6">
      <section className="grid justify-items-center gap-4">
        <h1 data-testid="logo-plate" className="forced-colors:rounded-panel forced-colors:bg-background forced-colors:p-4 forced-colors:forced-color-adjust-none">
          <img src={logoUrl} alt="Tessary" width={224} height={188} className="h-32 w-auto" />
        </h1>
        <div className="flex items-center gap-4 rounded-control bg-nav px-2 py-2 forced-colors:forced-color-adjust-none">
          <img src={horizontalUrl} alt="Tessary" width={134} height={28} className="h-7 w-auto" />
          <img src={markUrl} alt="Tessary" width={29} height={28} className="h-7 w-auto" />
        </div>
      </section>

      <section data-testid="buttons-panel" className="panel gold-rule grid gap-4 p-6" aria-labelledby="buttons-title">
        <h2 id="buttons-title" className="type-label">
          Buttons
        </h2>
        <div className="flex flex-wrap gap-3" data-testid="buttons">
          {VARIANTS.map((variant) => (
            <Button key={variant} variant={variant}>
              {variant[0]!.toUpperCase() + variant.slice(1)}
            </Button>
          ))}
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <Button size="main" data-testid="counter" onClick={() => setPresses((n) => n + 1)}>
            Pressed {presses}
          </Button>
          <Button size="lg" variant="secondary" aria-busy="true" aria-disabled="true">
            <Spinner className="text-primary" />
            Syncing…
          </Button>
          <Button variant="outline" disabled>
            Disabled
          </Button>
          <input data-testid="field" defaultValue="Stormrage guild" className="h-9 rounded-control border bg-input px-3" />
        </div>
      </section>

      <section className="panel grid gap-4 p-6">
        <h2 className="type-heading text-2xl">State marks</h2>
        <div className="flex items-center gap-4" data-testid="marks">
          {STATES.map((state) => (
            <StateMark key={state} state={state} />
          ))}
          {STATES.map((state) => (
            <StateMark key={`hero-${state}`} state={state} hero />
          ))}
        </div>
      </section>

      <section className="panel grid gap-3 p-6">
        <ul className="card card-rows">
          <CardHeader name="_retail_" game="World of Warcraft" path={"C:\\Program Files (x86)\\World of Warcraft\\_retail_"} />
          <Row id="row-sync" state="done" label="Synced" detail="Two minutes ago" value="Up to date" />
          <Row state="waiting" label="Accounts" value="Ask me again" onPress={() => {}} />
          <Row state="needsYou" label="Addon" value="Install" onPress={() => {}} held={[{ value: "Installing…" }]} />
          <Row state="off" label="Chat log" value="" />
        </ul>
        <div className="card-offered grid gap-2 p-4">
          <p className="font-bold">A new folder was found.</p>
          <p className="offer-line pt-2 text-muted-foreground">Zsófia Kovács · Ragnarok</p>
        </div>
        <label className="choice-row flex items-center gap-3 px-3 py-2">
          <input type="checkbox" defaultChecked /> C:\Games\World of Warcraft\_retail_
        </label>
        <label className="choice-row flex items-center gap-3 px-3 py-2">
          <input type="checkbox" /> C:\Games\World of Warcraft\_classic_
        </label>
      </section>

      <section className="panel grid gap-4 p-6">
        <RadioChips aria-label="Channel" value={channel} onValueChange={setChannel} className="flex flex-wrap gap-2">
          <RadioChip value="stable">Stable</RadioChip>
          <RadioChip value="beta">Beta</RadioChip>
          <RadioChip value="off" disabled>
            Off
          </RadioChip>
        </RadioChips>
        <div className="flex items-center gap-4">
          <Switch id="plain" checked={on} onCheckedChange={setOn} aria-label="Plain switch" />
          <Switch id="small" size="sm" checked={!on} onCheckedChange={(v) => setOn(!v)} aria-label="Small switch" />
        </div>
        <ToggleSetting id="update-automatically" label="Update automatically" read={readStored} keep={keepStored} />
      </section>

      <section className="flex gap-3">
        <Menu open={menuOpen} onOpenChange={setMenuOpen}>
          {/* As the account menu does: it opens on the press's mousedown and
              closes on an outside press's mousedown, once per double press. */}
          <MenuTrigger asChild>
            <Button variant="outline" onPointerDownCapture={(event) => pressOnMouseDown(event, () => setMenuOpen(true))}>
              Account
            </Button>
          </MenuTrigger>
          <MenuContent onPointerDownOutside={(event) => dismissOnMouseDown(event, () => setMenuOpen(false))}>
            <MenuLabel>Alex</MenuLabel>
            <MenuSeparator />
            <MenuItem>Profile</MenuItem>
            <MenuItem>Sign out</MenuItem>
          </MenuContent>
        </Menu>
        <Button variant="secondary" onClick={() => setSheetOpen(true)}>
          Open the sheet
        </Button>
      </section>

      <Sheet open={sheetOpen}>
        <SheetContent>
          <SheetTitle className="type-heading text-xl">Which accounts are yours?</SheetTitle>
          <div className="grid gap-3 pt-3">
            {["WoW1", "WoW2", "WoW3"].map((account) => (
              <div key={account} tabIndex={-1} className="card p-4">
                {account}
              </div>
            ))}
            <Button data-testid="sheet-done" onClick={() => setSheetOpen(false)}>
              Done
            </Button>
          </div>
        </SheetContent>
      </Sheet>
    </main>
  );
}
