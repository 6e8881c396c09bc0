import { Fragment } from "react";

import { mergeClasses } from "../lib/classes";
import { CopyChip } from "./CopyChip";
import { noticePieces } from "./notices";

// A hair of room between a chip and the text it touches; wider where forced
// colours draw the chip's border in the text's own colour.
const GAP_BEFORE = "ml-[0.125rem] forced-colors:ml-[0.25rem]";
const GAP_AFTER = "mr-[0.125rem] forced-colors:mr-[0.25rem]";

/**
 * A notice's text with its in-game commands as copy chips. The lines are tall
 * enough that a chip fits between them.
 */
export function NoticeTextView({ text, className }: { text: string; className?: string }) {
  return (
    <span data-slot="notice-text" className={mergeClasses("leading-[1.625rem]", className)}>
      {noticePieces(text).map((piece, i) =>
        piece.kind === "text" ? (
          <Fragment key={i}>{piece.text}</Fragment>
        ) : (
          <span key={i} className={mergeClasses("whitespace-nowrap", piece.gapBefore && GAP_BEFORE)}>
            <CopyChip command={piece.command} className={piece.gapAfter ? GAP_AFTER : undefined} />
            {piece.punctuation}
          </span>
        ),
      )}
    </span>
  );
}
