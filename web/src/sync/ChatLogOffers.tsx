import type { ReactNode } from "react";

import { Row } from "../ui";
import type { ChatLogOffer } from "./chatLog";
import { chatLogOfferLine } from "./texts";

/**
 * One card per chat log that has grown large. A plain stand-in of the chat
 * log's offer cards, with the properties the full ones take: it shows each
 * offer under its folder's heading; trimming and "Not now" come with those
 * cards.
 */
export function ChatLogOffers({
  offers,
  heading,
}: {
  offers: readonly ChatLogOffer[];
  /** The card header of the folder with this path. */
  heading: (folder: string) => ReactNode;
  /** Called with the folder once its offer was answered. */
  onAnswered: (folder: string) => void;
}) {
  if (offers.length === 0) return null;
  return (
    <ul data-slot="chat-log-offers" className="grid">
      {offers.map((offer) => (
        <li key={offer.folder} aria-label={offer.folder} className="card-offered mt-5 min-w-0">
          {heading(offer.folder)}
          <ul className="offer-line pb-1">
            <Row state="waiting" label={chatLogOfferLine(offer.megabytes)} value="" />
          </ul>
        </li>
      ))}
    </ul>
  );
}
