/**
 * The addon's release channel as chips under "Addon updates". A stand-in
 * until the addon screens come: it draws nothing.
 */
export function AddonChannelChips() {
  return null;
}
