import { logoUrl } from "./assets/logos";

// Decides what the window shows. Until the sign-in view and the first-run
// answer are known, that is the splash with the logo alone.
export function ScreenRoot() {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-6 p-8">
      {/* In forced-colour mode the logo keeps its own colours on a plate of the page's background. */}
      <h1 className="forced-colors:rounded-panel forced-colors:bg-background forced-colors:p-4 forced-colors:forced-color-adjust-none">
        <img
          src={logoUrl}
          alt="Tessary"
          width={224}
          height={188}
          className="h-[min(11.75rem,40vh)] w-auto"
        />
      </h1>
    </div>
  );
}
