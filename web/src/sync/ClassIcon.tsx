// The class icons: our own drawing, a tile in a dark tint of the class's
// readable colour holding one glyph in that colour. The glyphs stand in one
// table, so the art can change without touching the screens that show it.

import {
  Crosshair,
  Flame,
  Leaf,
  Shield,
  Sparkles,
  Sun,
  Swords,
  VenetianMask,
  Zap,
  type LucideIcon,
} from "lucide-react";

import { CLASS_TILE_COLORS, READABLE_CLASS_COLORS, type ClassName } from "./classColors";

export const CLASS_GLYPHS: Record<ClassName, LucideIcon> = {
  Druid: Leaf,
  Hunter: Crosshair,
  Mage: Sparkles,
  Paladin: Shield,
  Priest: Sun,
  Rogue: VenetianMask,
  Shaman: Zap,
  Warlock: Flame,
  Warrior: Swords,
};

/** The tile's side and corner radius, in CSS pixels. */
export const CLASS_ICON_SIZE = 32;
const CORNER = 3;
const GLYPH = 20;

/**
 * A class's icon: decorative, so hidden from assistive technology; like every
 * picture of the screens it cannot be dragged (the style sheet's rule).
 */
export function ClassIcon({ name, className }: { name: ClassName; className?: string }) {
  const Glyph = CLASS_GLYPHS[name];
  const inset = (CLASS_ICON_SIZE - GLYPH) / 2;
  return (
    <svg
      data-slot="class-icon"
      data-class={name}
      width={CLASS_ICON_SIZE}
      height={CLASS_ICON_SIZE}
      viewBox={`0 0 ${CLASS_ICON_SIZE} ${CLASS_ICON_SIZE}`}
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      <rect width={CLASS_ICON_SIZE} height={CLASS_ICON_SIZE} rx={CORNER} fill={CLASS_TILE_COLORS[name]} />
      <Glyph x={inset} y={inset} size={GLYPH} color={READABLE_CLASS_COLORS[name]} aria-hidden="true" />
    </svg>
  );
}
