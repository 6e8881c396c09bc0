import { useEffect, useRef, useState, type ReactNode } from "react";

import { samePath } from "../game/paths";
import { firstFocusable, focusQuietly } from "../lib/focus";
import { Button, Row } from "../ui";
import { chatLogNotNow, trimChatLog, type ChatLogOffer } from "./chatLog";
import { chatLogOfferLine, FAILED, NOT_NOW, TRIM_FAILED, TRIM_IT } from "./texts";

type Answer = "trim" | "notNow";

/** An answer and the folder it was given for. */
interface Answering {
  folder: string;
  answer: Answer;
}

/**
 * A failure shows at least this long after the press, so a quick refusal
 * does not flash past as if nothing had been pressed.
 */
export const FAILURE_AFTER_MS = 500;

const ANSWERS: Record<
  Answer,
  { label: string; variant: "secondary" | "outline"; call: (folder: string) => Promise<null>; failed: string }
> = {
  trim: { label: TRIM_IT, variant: "secondary", call: trimChatLog, failed: TRIM_FAILED },
  notNow: { label: NOT_NOW, variant: "outline", call: chatLogNotNow, failed: FAILED },
};

const wait = (ms: number) => (ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve());

/**
 * One card per chat log that has grown large, offering to trim it or to ask
 * again later. One answer runs at a time: while it does, the pressed button
 * is busy and every other one is held.
 */
export function ChatLogOffers({
  offers,
  heading,
  onAnswered,
}: {
  offers: readonly ChatLogOffer[];
  /** The card header of the folder with this path. */
  heading: (folder: string) => ReactNode;
  /** Called with the folder once its offer was answered. */
  onAnswered: (folder: string) => void;
}) {
  const [answering, setAnswering] = useState<Answering | null>(null);
  const [failed, setFailed] = useState<Answering | null>(null);
  const underWay = useRef(false);
  const mounted = useRef(true);
  const cards = useRef(new Map<string, HTMLElement>());
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  if (offers.length === 0) return null;

  const respond = async (folder: string, answer: Answer) => {
    if (underWay.current) return;
    underWay.current = true;
    const pressed = performance.now();
    setAnswering({ folder, answer });
    try {
      await ANSWERS[answer].call(folder);
      if (!mounted.current) return;
      setFailed(null);
      // The answered cards go (every one of the same folder, in any letter
      // case): the focus starts over at the top of the page, past them.
      const going = [...cards.current].filter(([key]) => samePath(key, folder)).map(([, card]) => card);
      onAnswered(folder);
      const first = firstFocusable(going);
      if (first !== null) focusQuietly(first);
    } catch {
      await wait(FAILURE_AFTER_MS - (performance.now() - pressed));
      if (mounted.current) setFailed({ folder, answer });
    } finally {
      underWay.current = false;
      if (mounted.current) setAnswering(null);
    }
  };

  return (
    <ul data-slot="chat-log-offers" className="grid">
      {offers.map((offer) => {
        const mine = answering !== null && samePath(answering.folder, offer.folder);
        const failure = failed !== null && samePath(failed.folder, offer.folder) ? ANSWERS[failed.answer].failed : null;
        return (
          <li
            key={offer.folder}
            ref={(element) => {
              if (element === null) cards.current.delete(offer.folder);
              else cards.current.set(offer.folder, element);
            }}
            aria-label={offer.folder}
            className="card-offered mt-5 min-w-0"
          >
            {heading(offer.folder)}
            <ul className="offer-line pb-1">
              <Row state={mine ? "pending" : "waiting"} label={chatLogOfferLine(offer.megabytes)} value="">
                <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
                  {(["trim", "notNow"] as const).map((answer) => {
                    const busy = mine && answering.answer === answer;
                    return (
                      <Button
                        key={answer}
                        variant={ANSWERS[answer].variant}
                        aria-busy={busy || undefined}
                        data-held={answering !== null && !busy ? "" : undefined}
                        className="aria-busy:cursor-progress"
                        onClick={() => void respond(offer.folder, answer)}
                      >
                        {ANSWERS[answer].label}
                      </Button>
                    );
                  })}
                </div>
                {failure !== null && <p className="text-sm">{failure}</p>}
              </Row>
            </ul>
          </li>
        );
      })}
    </ul>
  );
}
