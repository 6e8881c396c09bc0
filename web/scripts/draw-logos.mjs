// Draws the three logos (src/assets/tessary-*.svg) from one set of parts: the
// emblem, a mosaic "T" of tiles in a chamfered frame, and the wordmark. The
// horizontal logo and the mark place the same parts at other positions and
// scales; no part is drawn twice. Two flat fills, white and gold, no strokes.
// Usage: node scripts/draw-logos.mjs   (rewrites the three files)
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const WHITE = "#fff";
const GOLD = "#c4a75e";
const n = (v) => String(Math.round(v * 100) / 100);

const rect = (x, y, w, h) => `M${n(x)} ${n(y)}h${n(w)}v${n(h)}h${n(-w)}z`;
const polygon = (...points) => `M${points.map(([x, y]) => `${n(x)} ${n(y)}`).join("L")}z`;

// The emblem, in a 312.03 × 299.24 box.
const EMBLEM_W = 312.03;
const EMBLEM_H = 299.24;

function octagon(x, y, w, h, c) {
  return polygon([x + c, y], [x + w - c, y], [x + w, y + c], [x + w, y + h - c], [x + w - c, y + h], [x + c, y + h], [x, y + h - c], [x, y + c]);
}

function emblem() {
  const frame = 18;
  const chamfer = 62;
  const innerChamfer = chamfer - frame * (2 - Math.SQRT2);
  const ring =
    octagon(0, 0, EMBLEM_W, EMBLEM_H, chamfer) +
    octagon(frame, frame, EMBLEM_W - 2 * frame, EMBLEM_H - 2 * frame, innerChamfer);

  // A 3 × 3 grid of tiles: the bar and stem of a "T" in white, two gold
  // tiles set on their corners beside the stem's foot.
  const tile = 50;
  const gap = 11;
  const span = 3 * tile + 2 * gap;
  const x0 = (EMBLEM_W - span) / 2;
  const y0 = (EMBLEM_H - span) / 2;
  const cell = (col, row) => [x0 + col * (tile + gap), y0 + row * (tile + gap)];
  const whiteTiles = [
    [0, 0],
    [1, 0],
    [2, 0],
    [1, 1],
    [1, 2],
  ].map(([c, r]) => rect(...cell(c, r), tile, tile));
  const diamond = (col, row, half) => {
    const [x, y] = cell(col, row);
    const cx = x + tile / 2;
    const cy = y + tile / 2;
    return polygon([cx, cy - half], [cx + half, cy], [cx, cy + half], [cx - half, cy]);
  };
  const goldTiles = [diamond(0, 2, 25), diamond(2, 2, 25), diamond(0, 1, 12), diamond(2, 1, 12)];
  return [
    { fill: GOLD, d: ring, evenOdd: true },
    { fill: WHITE, d: whiteTiles.join("") },
    { fill: GOLD, d: goldTiles.join("") },
  ];
}

// The wordmark "TESSARY", capitals 100 units high with 20-unit stems.
const CAP = 100;
const STEM = 20;
const TRACK = 9;
const LETTERS = [
  { w: 60, d: [rect(0, 0, 60, STEM), rect(20, STEM, STEM, CAP - STEM)] },
  { w: 50, d: [rect(0, 0, STEM, CAP), rect(STEM, 0, 30, STEM), rect(STEM, 40, 24, STEM), rect(STEM, 80, 30, STEM)] },
  ...Array(2).fill({
    w: 54,
    d: [rect(0, 0, 54, STEM), rect(0, STEM, STEM, 20), rect(0, 40, 54, STEM), rect(34, 60, STEM, 20), rect(0, 80, 54, STEM)],
  }),
  {
    w: 66,
    d: [polygon([0, 100], [22, 0], [42, 0], [20, 100]), polygon([24, 0], [44, 0], [66, 100], [46, 100]), rect(12, 58, 42, 18)],
  },
  {
    w: 60,
    d: [
      rect(0, 0, STEM, CAP),
      rect(STEM, 0, 38, STEM),
      rect(38, STEM, STEM, 24),
      rect(STEM, 44, 38, 18),
      polygon([26, 62], [46, 62], [60, 100], [40, 100]),
    ],
  },
  {
    w: 64,
    d: [polygon([0, 0], [21, 0], [42, 58], [22, 58]), polygon([43, 0], [64, 0], [42, 58], [22, 58]), rect(22, 52, STEM, 48)],
  },
];
const WORD_W = LETTERS.reduce((sum, l) => sum + l.w, 0) + TRACK * (LETTERS.length - 1);

function wordmark() {
  let x = 0;
  const parts = LETTERS.map((letter) => {
    // One path per letter: its pieces all wind the same way, so they join
    // without seams.
    const d = `<path transform="translate(${n(x)} 0)" d="${letter.d.join("")}"/>`;
    x += letter.w + TRACK;
    return d;
  });
  return parts.join("");
}

const emblemParts = () =>
  emblem()
    .map((p) => `<path fill="${p.fill}"${p.evenOdd ? ' fill-rule="evenodd"' : ""} d="${p.d}"/>`)
    .join("");

const place = (x, y, scale, body) => `<g transform="translate(${n(x)} ${n(y)}) scale(${scale})">${body}</g>`;

function svg(viewBox, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}"><title>Tessary</title>${body}</svg>\n`;
}

// Full logo: the emblem above the wordmark.
const FULL_W = 500.4625;
const FULL_H = 419.0946;
const fullWord = 490 / WORD_W; // wordmark scale
const fullGap = 30;
const fullEmblem = (FULL_H - fullGap - CAP * fullWord) / EMBLEM_H;
const full = svg(
  `0 0 ${FULL_W} ${FULL_H}`,
  place((FULL_W - EMBLEM_W * fullEmblem) / 2, 0, n(fullEmblem), emblemParts()) +
    place((FULL_W - WORD_W * fullWord) / 2, FULL_H - CAP * fullWord, n(fullWord), `<g fill="${WHITE}">${wordmark()}</g>`),
);

// Horizontal: the emblem at full height with the wordmark to its right, at
// twice the size it has beside the emblem in the full logo.
const H_W = 1432.95;
const H_H = 299.24;
const hWord = (2 * fullWord) / fullEmblem;
const horizontal = svg(
  `0 0 ${H_W} ${H_H}`,
  place(0, 0, 1, emblemParts()) +
    place(H_W - WORD_W * hWord, (H_H - CAP * hWord) / 2, n(hWord), `<g fill="${WHITE}">${wordmark()}</g>`),
);

// The mark: the emblem alone, in the box it takes in the horizontal logo's
// frame of reference.
const mark = svg(`98.02 0.0 312.03 299.24`, place(98.02, 0, 1, emblemParts()));

const assets = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "assets");
writeFileSync(join(assets, "tessary-logo.svg"), full);
writeFileSync(join(assets, "tessary-horizontal.svg"), horizontal);
writeFileSync(join(assets, "tessary-mark.svg"), mark);
console.log(`wordmark gap in the horizontal logo: ${n(H_W - WORD_W * hWord - EMBLEM_W)}`);
