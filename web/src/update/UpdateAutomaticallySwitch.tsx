/**
 * The switch "Update Tessary automatically". A stand-in until self-update's
 * screens come: it draws nothing.
 */
export function UpdateAutomaticallySwitch() {
  return null;
}
