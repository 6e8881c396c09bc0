import { useCallback, useRef, useState } from "react";

import { useNativeState } from "../bridge";
import { focusQuietly } from "../lib/focus";
import { Button, CardHeader, Row } from "../ui";
import { flavorLabel } from "./flavor";
import { samePath } from "./paths";
import type { OfferAnswer } from "./rules";
import { FAILED, IGNORE, OFFER_LINE, OFFER_NOTE, SYNC_IT } from "./texts";
import { answerOffer, GAME_CHANGED, readOffers, type SempralFolder } from "./views";

export interface FolderOffers {
  /** The Sempral folders offered now; empty until the first read answers. */
  offers: SempralFolder[];
  /** The player's answers so far, oldest first. */
  answered: OfferAnswer[];
  answer(pair: OfferAnswer): void;
  /** Forgets the answers for these folders, now that the page shows them. */
  seenKept(paths: readonly string[]): void;
}

/**
 * The Status page's offers of Sempral folders that appeared later, kept
 * current on every "game-changed". A failed read keeps the offers shown.
 * Answers live as long as the page and only shape the cards (mergeOffers).
 */
export function useFolderOffers(): FolderOffers {
  const { value } = useNativeState(GAME_CHANGED, readOffers);
  const [answered, setAnswered] = useState<OfferAnswer[]>([]);
  const answer = useCallback((pair: OfferAnswer) => setAnswered((before) => [...before, pair]), []);
  const seenKept = useCallback(
    (paths: readonly string[]) =>
      setAnswered((before) => {
        const after = before.filter(({ offer }) => !paths.some((path) => samePath(path, offer.path)));
        return after.length === before.length ? before : after;
      }),
    [],
  );
  return { offers: value ?? [], answered, answer, seenKept };
}

/** The id of the card of the offer at this place in the offers. */
export const offerCardId = (index: number) => `new-folder-${index}`;

/**
 * The dashed cards of offered Sempral folders, in the order of `shown`. After
 * "Ignore" the focus goes to the card taking the answered one's place, else
 * to the last card, else to the element `above` answers.
 */
export function NewFolderOffers({
  offers,
  shown,
  onAnswered,
  onKept,
  above,
}: {
  offers: readonly SempralFolder[];
  shown: readonly SempralFolder[];
  onAnswered: (pair: OfferAnswer) => void;
  onKept: (path: string) => void;
  above: () => HTMLElement | null;
}) {
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const answering = useRef(false);
  const cards = useRef(new Map<string, HTMLElement>());
  // An answer settles later: by then the cards shown may have changed.
  const latest = useRef({ shown, above });
  latest.current = { shown, above };

  if (shown.length === 0) return null;

  const respond = async (offer: SempralFolder, sync: boolean) => {
    if (answering.current) return;
    answering.current = true;
    setFailedFor(null);
    try {
      await answerOffer(offer.path, sync);
    } catch {
      setFailedFor(offer.path);
      answering.current = false;
      return;
    }
    if (sync) {
      onKept(offer.path);
    } else {
      // The focus moves before the card goes, so it never falls to the page.
      const now = latest.current.shown;
      const at = now.findIndex((card) => samePath(card.path, offer.path));
      const rest = now.filter((card) => !samePath(card.path, offer.path));
      const next = (at < 0 ? undefined : rest[at]) ?? rest.at(-1);
      const target = next === undefined ? latest.current.above() : (cards.current.get(next.path) ?? null);
      if (target !== null) focusQuietly(target);
    }
    onAnswered({ offer, sync });
    answering.current = false;
  };

  return (
    <ul data-slot="new-folder-offers" className="grid gap-5">
      {shown.map((offer) => {
        const index = offers.findIndex((entry) => samePath(entry.path, offer.path));
        return (
          <li
            key={offer.path}
            ref={(element) => {
              if (element === null) cards.current.delete(offer.path);
              else cards.current.set(offer.path, element);
            }}
            id={index < 0 ? undefined : offerCardId(index)}
            tabIndex={-1}
            aria-label={offer.path}
            className="card-offered min-w-0 outline-none focus-visible:focus-halo"
          >
            <CardHeader name={offer.name} game={flavorLabel(offer)} path={offer.path} />
            <ul className="offer-line pb-1">
              <Row state="waiting" label={OFFER_LINE} value="">
                <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
                  <Button variant="secondary" onClick={() => void respond(offer, true)}>
                    {SYNC_IT}
                  </Button>
                  <Button variant="outline" onClick={() => void respond(offer, false)}>
                    {IGNORE}
                  </Button>
                  <span className="text-xs text-muted-foreground">{OFFER_NOTE}</span>
                </div>
                {failedFor !== null && samePath(failedFor, offer.path) && <p className="text-sm">{FAILED}</p>}
              </Row>
            </ul>
          </li>
        );
      })}
    </ul>
  );
}
