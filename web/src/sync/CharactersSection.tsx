import { useId, type Ref } from "react";

import { StateMark, type MarkState } from "../ui";
import type { CharacterView, Standing } from "./characters";
import { CHARACTERS_HEADING, UNKNOWN_CLASS } from "./texts";

const MARKS: Record<Standing, MarkState> = {
  linked: "done",
  held: "waiting",
  waiting: "waiting",
  declined: "needsYou",
  taken: "off",
};

/**
 * The characters found in game whose claim is still open, one card each. A
 * plain stand-in of the characters screen, with the properties the full one
 * takes: it lists the characters and their standing's mark; claiming comes
 * with that screen.
 */
export function CharactersSection({
  characters,
  rowId,
  sectionRef,
}: {
  characters: readonly CharacterView[];
  /** Fetches the list again and hands it to the page. */
  reload: () => Promise<void>;
  /** The element id of a character's card. */
  rowId: (guid: string) => string;
  sectionRef?: Ref<HTMLElement>;
}) {
  const ids = useId();
  if (characters.length === 0) return null;
  const heading = `${ids}-heading`;
  return (
    <section ref={sectionRef} aria-labelledby={heading} className="grid gap-3">
      <h2 id={heading} className="type-heading text-lg">
        {CHARACTERS_HEADING}
      </h2>
      <ul className="grid gap-2">
        {characters.map((character, i) => (
          <li
            key={character.guid}
            id={rowId(character.guid)}
            tabIndex={-1}
            aria-labelledby={`${ids}-${i}`}
            className="card flex items-center gap-3 px-4 py-3 outline-none focus-visible:focus-halo"
          >
            <StateMark state={MARKS[character.standing]} />
            <p id={`${ids}-${i}`} className="min-w-0 text-sm wrap-anywhere">
              <span className="font-extrabold">{character.name}</span>{" "}
              <span className="text-muted-foreground">{character.className ?? UNKNOWN_CLASS}</span>
            </p>
          </li>
        ))}
      </ul>
    </section>
  );
}
