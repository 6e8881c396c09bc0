import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";

import { Button, Spinner, StateMark, type MarkState } from "../ui";
import { CANCEL, FAILED, NOTICES, REASONS, SIGN_IN, SIGN_IN_HEADING, WAITING } from "./texts";
import { cancelSignIn, signIn, type AuthView } from "./views";

export const SIGN_IN_HEADING_ID = "sign-in-heading";

// A key press meant for the button that just went away must not act on the
// one that took its place.
const KEY_AFTER_SWITCH_MS = 500;

/**
 * Starts and cancels the browser sign-in and says why the player is signed
 * out. Its look follows the view it is given (signed out or signing in), not
 * the commands' answers.
 */
export function SignInPanel({ view }: { view: AuthView }) {
  const signingIn = view.status === "signingIn";
  const [failed, setFailed] = useState(false);
  const acted = useRef(false);
  const switchedAt = useRef<number | null>(null);
  const shownSigningIn = useRef(signingIn);
  const heading = useRef<HTMLHeadingElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, []);

  useLayoutEffect(() => {
    if (shownSigningIn.current === signingIn) return;
    shownSigningIn.current = signingIn;
    if (!acted.current) return;
    button.current?.focus({ preventScroll: true });
    switchedAt.current = performance.now();
  }, [signingIn]);

  const action = (command: () => Promise<unknown>) => async (event: MouseEvent) => {
    const since = switchedAt.current;
    if (event.detail === 0 && since !== null && performance.now() - since < KEY_AFTER_SWITCH_MS) return;
    acted.current = true;
    setFailed(false);
    try {
      await command();
    } catch {
      setFailed(true);
    }
  };

  let line: { text: string; mark: MarkState } | null = null;
  let reason: string | null = null;
  if (failed) line = { text: FAILED, mark: "needsYou" };
  else if (view.status === "signedOut" && view.notice !== null) {
    line = NOTICES[view.notice];
    if (view.reason !== undefined) reason = REASONS[view.reason] ?? null;
  }

  return (
    <section
      aria-labelledby={SIGN_IN_HEADING_ID}
      data-slot="sign-in-panel"
      className="flex flex-col items-center gap-4 text-center"
    >
      <h2 id={SIGN_IN_HEADING_ID} ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
        {SIGN_IN_HEADING}
      </h2>
      {signingIn ? (
        <>
          <p className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner className="text-primary forced-colors:text-[Highlight]" />
            {WAITING}
          </p>
          <Button ref={button} size="main" variant="outline" onClick={action(cancelSignIn)}>
            {CANCEL}
          </Button>
        </>
      ) : (
        <Button ref={button} size="main" onClick={action(signIn)}>
          {SIGN_IN}
        </Button>
      )}
      <p role="status" data-slot="sign-in-status" className="flex min-h-5 items-center gap-2 text-sm">
        {line !== null && (
          <>
            <StateMark state={line.mark} />
            {line.text}
          </>
        )}
      </p>
      {reason !== null && (
        <p data-slot="sign-in-reason" className="max-w-sm text-sm text-muted-foreground">
          {reason}
        </p>
      )}
    </section>
  );
}
