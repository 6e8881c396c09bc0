import { RadioChip, RadioChips, useStoredSetting } from "../ui";
import { notSaved } from "../texts";
import { CHANNEL_LABEL, CHANNEL_NAMES, CHANNEL_NOTE } from "./texts";
import { chooseAddonChannel, readAddonChannel, type Channel } from "./views";

export const CHANNEL_LABEL_ID = "addon-channel";

const CHANNELS: readonly Channel[] = ["stable", "beta"];
const isChannel = (value: string): value is Channel => (CHANNELS as readonly string[]).includes(value);

/**
 * The addon's release channel as chips under "Addon updates". A choice shows
 * at once and is stored after the choices before it.
 */
export function AddonChannelChips() {
  const { shown, failed, failure, choose } = useStoredSetting(readAddonChannel, chooseAddonChannel);
  if (shown === undefined) return null;
  return (
    <div data-slot="addon-channel-chips" className="grid gap-2">
      <span id={CHANNEL_LABEL_ID} className="text-sm font-semibold">
        {CHANNEL_LABEL}
      </span>
      <RadioChips
        aria-labelledby={CHANNEL_LABEL_ID}
        value={shown}
        onValueChange={(value) => {
          if (isChannel(value)) choose(value);
        }}
        className="flex flex-wrap gap-2"
      >
        {CHANNELS.map((channel) => (
          <RadioChip key={channel} value={channel}>
            {CHANNEL_NAMES[channel]}
          </RadioChip>
        ))}
      </RadioChips>
      <p className="text-sm text-muted-foreground">{CHANNEL_NOTE}</p>
      {failed && (
        <p role="alert" className="text-sm">
          {notSaved(failure)}
        </p>
      )}
    </div>
  );
}
