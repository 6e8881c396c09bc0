// The offers to trim a large chat log, as `sync_chat_log_offers` answers
// them, and the hook that keeps them current.

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";

import { callCommand, followNativeState } from "../bridge";

export interface ChatLogOffer {
  /** The Sempral folder's path, as chosen. */
  folder: string;
  /** The log's size in MiB, rounded down. */
  megabytes: number;
}

export const readChatLogOffers = () => callCommand<ChatLogOffer[]>("sync_chat_log_offers");

export const CHAT_LOG_CHANGED = "chat-log-changed";

/**
 * The offers, read when first shown and again on every "chat-log-changed"; a
 * failed read keeps the list. The owner may take answered offers out.
 */
export function useChatLogOffers(): {
  offers: ChatLogOffer[];
  setOffers: Dispatch<SetStateAction<ChatLogOffer[]>>;
} {
  const [offers, setOffers] = useState<ChatLogOffer[]>([]);
  useEffect(() => followNativeState(CHAT_LOG_CHANGED, readChatLogOffers, setOffers), []);
  return { offers, setOffers };
}
