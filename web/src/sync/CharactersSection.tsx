import { Fragment, useId, useRef, useState, type Ref } from "react";

import { ActionButton } from "../game/parts";
import { mergeClasses } from "../lib/classes";
import { focusQuietly } from "../lib/focus";
import { arrivedRecently, RepeatClickGuard } from "../lib/press";
import { RadioChip, RadioChips, Spinner, StateMark, type MarkState } from "../ui";
import {
  claimStore,
  openProfile,
  ROLES,
  useClaimRows,
  type CharacterView,
  type ClaimRow,
  type Role,
  type Standing,
} from "./characters";
import { knownClass, READABLE_CLASS_COLORS } from "./classColors";
import { ClassIcon } from "./ClassIcon";
import {
  CHARACTER_TAKEN,
  CHARACTERS_HEADING,
  CLAIM,
  CLAIM_DECLINED,
  CLAIMING,
  PENDING,
  PROFILE_LINK,
  ROLE_LABEL,
  ROLE_NAMES,
  UNKNOWN_CLASS,
} from "./texts";

/** The line of a character the player cannot claim here, by its standing. */
const STANDING_LINES: Partial<Record<Standing, { mark: MarkState; text: string }>> = {
  waiting: { mark: "waiting", text: PENDING },
  declined: { mark: "needsYou", text: CLAIM_DECLINED },
  taken: { mark: "off", text: CHARACTER_TAKEN },
};

const isRole = (value: string): value is Role => (ROLES as readonly string[]).includes(value);

/**
 * The characters found in game whose claim is still open, one card each; the
 * ones the service holds for the player offer a role and "Claim". The Status
 * page reads the list and hands it in.
 */
export function CharactersSection({
  characters,
  reload,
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
  useClaimRows();
  const ids = useId();
  // A claim taken turns its card into another line under the pointer: a
  // second click there a moment later must not press what took its place.
  const armed = useRef<number | null>(null);
  const [guard] = useState(() => new RepeatClickGuard(() => arrivedRecently(armed.current, performance.now())));

  if (characters.length === 0) return null;
  const heading = `${ids}-heading`;

  const press = async (character: CharacterView) => {
    const outcome = await claimStore.claim(character, reload);
    if (outcome === "busy") return;
    const card = document.getElementById(rowId(character.guid));
    if (outcome === "claimed") {
      armed.current = performance.now();
      if (card !== null) focusQuietly(card);
      return;
    }
    if (outcome === "closed" && card !== null) focusQuietly(card);
    requestAnimationFrame(() => {
      const line = document.getElementById(rowId(character.guid))?.querySelector('[data-slot="claim-line"]');
      line?.scrollIntoView({ block: "nearest", behavior: "instant" });
    });
  };

  return (
    <section
      ref={sectionRef}
      aria-labelledby={heading}
      data-slot="characters"
      onPointerDownCapture={guard.down}
      onClickCapture={guard.hold}
      onKeyDownCapture={guard.key}
      className="grid gap-3"
    >
      <h2 id={heading} className="type-heading text-lg">
        {CHARACTERS_HEADING}
      </h2>
      <ul className="grid gap-2">
        {characters.map((character, i) => (
          <CharacterCard
            key={character.guid}
            id={rowId(character.guid)}
            nameId={`${ids}-${i}-name`}
            roleId={`${ids}-${i}-role`}
            character={character}
            row={claimStore.row(character.guid)}
            onClaim={() => void press(character)}
          />
        ))}
      </ul>
    </section>
  );
}

function CharacterCard({
  id,
  nameId,
  roleId,
  character,
  row,
  onClaim,
}: {
  id: string;
  nameId: string;
  roleId: string;
  character: CharacterView;
  row: ClaimRow;
  onClaim: () => void;
}) {
  const known = knownClass(character.className);
  const standing = STANDING_LINES[character.standing];
  return (
    <li
      id={id}
      tabIndex={-1}
      aria-labelledby={nameId}
      data-slot="character-card"
      className="card grid gap-2 px-4 py-3 outline-none focus-visible:focus-halo"
    >
      <p id={nameId} data-slot="character-name" className="flex min-w-0 items-center gap-3">
        {known !== null && <ClassIcon name={known} />}
        <span className="min-w-0 wrap-anywhere">
          <span
            className={mergeClasses("font-extrabold", known === null && "text-muted-foreground")}
            style={known === null ? undefined : { color: READABLE_CLASS_COLORS[known] }}
          >
            {character.name}
          </span>{" "}
          <span className="text-muted-foreground">{character.className ?? UNKNOWN_CLASS}</span>
        </span>
      </p>
      <div data-slot="character-body" className={mergeClasses("grid gap-2", known !== null && "pl-11")}>
        {character.standing !== "held" ? (
          standing !== undefined && <Line mark={standing.mark} text={standing.text} />
        ) : row.closed ? (
          <Line mark="needsYou" text={row.line} claim />
        ) : (
          <ClaimControls character={character} row={row} nameId={nameId} roleId={roleId} onClaim={onClaim} />
        )}
      </div>
    </li>
  );
}

function ClaimControls({
  character,
  row,
  nameId,
  roleId,
  onClaim,
}: {
  character: CharacterView;
  row: ClaimRow;
  nameId: string;
  roleId: string;
  onClaim: () => void;
}) {
  return (
    <>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
        <span id={roleId} className="text-xs font-semibold text-muted-foreground">
          {ROLE_LABEL}
        </span>
        <RadioChips
          value={row.role ?? ""}
          onValueChange={(value) => isRole(value) && claimStore.choose(character.guid, value)}
          disabled={row.claiming}
          aria-labelledby={`${nameId} ${roleId}`}
          className="flex w-auto flex-wrap gap-2"
        >
          {ROLES.map((role) => (
            <RadioChip key={role} value={role}>
              {ROLE_NAMES[role]}
            </RadioChip>
          ))}
        </RadioChips>
      </div>
      <div>
        {/* Both labels take the same cell, so the button keeps its size. */}
        <ActionButton
          variant="secondary"
          busy={row.claiming}
          inactive={row.claiming}
          className={mergeClasses(row.role !== undefined && "border-gold-dim")}
          onClick={onClaim}
        >
          <span className="grid *:col-start-1 *:row-start-1">
            <span className={mergeClasses("text-center", row.claiming && "invisible")}>{CLAIM}</span>
            <span className={mergeClasses("inline-flex items-center gap-1.5", !row.claiming && "invisible")}>
              <Spinner />
              {CLAIMING}
            </span>
          </span>
        </ActionButton>
      </div>
      {row.line !== "" && <Line mark="needsYou" text={row.line} claim hidden={row.claiming} />}
    </>
  );
}

/** A line under a card: its mark and its text, where "your profile on the web" opens that page. */
function Line({
  mark,
  text,
  claim = false,
  hidden = false,
}: {
  mark: MarkState;
  text: string;
  /** The claim's own line, which the section scrolls into view. */
  claim?: boolean;
  /** Keeps its room but shows to no one. */
  hidden?: boolean;
}) {
  const at = text.indexOf(PROFILE_LINK);
  return (
    <p
      data-slot={claim ? "claim-line" : "standing-line"}
      aria-hidden={hidden || undefined}
      className={mergeClasses("flex items-start gap-2 text-sm", hidden && "invisible")}
    >
      <StateMark state={mark} className="mt-0.5" />
      <span className="min-w-0 wrap-anywhere">
        {at < 0 ? (
          text
        ) : (
          <Fragment>
            {text.slice(0, at)}
            <button
              type="button"
              data-slot="profile-link"
              onClick={() => void openProfile().catch(() => {})}
              className={mergeClasses(
                "rounded-sm font-semibold text-primary underline underline-offset-2 outline-none",
                "hover:text-ring focus-visible:focus-halo",
              )}
            >
              {PROFILE_LINK}
            </button>
            {text.slice(at + PROFILE_LINK.length)}
          </Fragment>
        )}
      </span>
    </p>
  );
}
