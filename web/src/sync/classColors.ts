// The game's class colours, and the readable forms the screens draw them in:
// some of the game's colours are too dark to read on a card, so each is
// lightened just enough to reach the contrast that body text needs.

/** The classes the screens know, by the name `sync_characters` gives them. */
export const CLASS_NAMES = [
  "Druid",
  "Hunter",
  "Mage",
  "Paladin",
  "Priest",
  "Rogue",
  "Shaman",
  "Warlock",
  "Warrior",
] as const;

export type ClassName = (typeof CLASS_NAMES)[number];

export const CLASS_COLORS: Record<ClassName, string> = {
  Druid: "#ff7d0a",
  Hunter: "#abd473",
  Mage: "#69ccf0",
  Paladin: "#f58cba",
  Priest: "#ffffff",
  Rogue: "#fff569",
  Shaman: "#0070de",
  Warlock: "#9482c9",
  Warrior: "#c79c6e",
};

/** The card colour the class colours must read on. */
export const CARD_COLOR = "#262729";
/** The least contrast of body text (WCAG 2, level AA). */
export const READABLE_CONTRAST = 4.5;
/** How much of a class colour its icon's tile carries over the card colour. */
const TILE_TINT = 0.2;

type Channels = [number, number, number];

function channels(hex: string): Channels {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

const hexOf = (rgb: Channels) => `#${rgb.map((c) => c.toString(16).padStart(2, "0")).join("")}`;

function luminance(hex: string): number {
  const [r, g, b] = channels(hex).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as Channels;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two "#rrggbb" colours, from 1 to 21. */
export function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

/** The colour moved t hundredths of the way towards white, halves rounded up. */
function towardsWhite(rgb: Channels, t: number): string {
  return hexOf(rgb.map((c) => Math.round(c + ((255 - c) * t) / 100)) as Channels);
}

/**
 * The colour lightened in steps of a hundredth towards white until it reads
 * on `background`; white when no step does.
 */
export function readableColor(hex: string, background: string = CARD_COLOR): string {
  const rgb = channels(hex);
  for (let t = 0; t <= 100; t++) {
    const candidate = towardsWhite(rgb, t);
    if (contrast(candidate, background) >= READABLE_CONTRAST) return candidate;
  }
  return "#ffffff";
}

/** The colour laid over `background` at `amount` (0 to 1), as "#rrggbb". */
export function tint(hex: string, amount: number, background: string = CARD_COLOR): string {
  const under = channels(background);
  return hexOf(channels(hex).map((c, i) => Math.round(under[i]! + (c - under[i]!) * amount)) as Channels);
}

function eachClass(color: (name: ClassName) => string): Record<ClassName, string> {
  return Object.fromEntries(CLASS_NAMES.map((name) => [name, color(name)])) as Record<ClassName, string>;
}

/** Each class's colour as the screens draw it, worked out once when they load. */
export const READABLE_CLASS_COLORS = eachClass((name) => readableColor(CLASS_COLORS[name]));

/** The fill of each class icon's tile: a dark tint of the readable colour. */
export const CLASS_TILE_COLORS = eachClass((name) => tint(READABLE_CLASS_COLORS[name], TILE_TINT));

/** The class by its name, or null for a name the screens do not know. */
export function knownClass(name: string | null): ClassName | null {
  return name !== null && (CLASS_NAMES as readonly string[]).includes(name) ? (name as ClassName) : null;
}
