/**
 * The switch "Ask before updating the addon". A stand-in until the addon
 * screens come: it draws nothing.
 */
export function AskBeforeUpdatingSwitch() {
  return null;
}
