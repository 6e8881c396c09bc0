import { Button } from "../ui";
import { FAILED, SIGN_OUT } from "./texts";
import { useSignOut } from "./useSignOut";

/** The Settings page's "Account" panel: signing out, and a line when that failed. */
export function AccountSettings() {
  const { failed, leave } = useSignOut();
  return (
    <div data-slot="account-settings" className="grid justify-items-start gap-3">
      <Button variant="outline" onClick={leave}>
        {SIGN_OUT}
      </Button>
      {failed && (
        <p role="alert" className="text-sm">
          {FAILED}
        </p>
      )}
    </div>
  );
}
