// The native side of the sign-in over a fake transport, for the sign-in
// screens' tests and test page.

import type { FakeTransport } from "../../src/bridge/fake";
import type { AuthStatus, AuthView } from "../../src/auth/views";

/**
 * `auth_state` answers the state as it stands with the next number; an
 * attempt (`auth_sign_in`) tells the screens it started and settles only when
 * it ends; a cancel ends it with the notice "cancelled". Every change is told
 * with "auth-changed", as the program tells it.
 */
export class FakeSignIn {
  private number = 0;
  private end: (() => void) | null = null;

  constructor(
    private readonly shell: FakeTransport,
    private state: AuthStatus = { status: "signedOut", notice: null },
  ) {
    shell.answerWith("auth_state", () => this.view());
    shell.answerWith("auth_sign_in", () => {
      this.change({ status: "signingIn" });
      return new Promise((resolve) => (this.end = () => resolve(this.state)));
    });
    shell.answerWith("auth_cancel_sign_in", () => {
      if (this.state.status === "signingIn") this.finish({ status: "signedOut", notice: "cancelled" });
      return null;
    });
  }

  /** Ends a running attempt with this state. */
  finish(state: AuthStatus): void {
    this.change(state);
    this.end?.();
    this.end = null;
  }

  change(state: AuthStatus): void {
    this.state = state;
    this.shell.emit("auth-changed", this.view());
  }

  private view(): AuthView {
    return { ...this.state, number: ++this.number };
  }
}
