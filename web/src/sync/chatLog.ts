// The offers to trim a large chat log, as `sync_chat_log_offers` answers
// them, their two answers, and the hook that keeps them current.

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";

import { callCommand, followNativeState } from "../bridge";

export interface ChatLogOffer {
  /** The Sempral folder's path, as chosen. */
  folder: string;
  /** The log's size in MiB, rounded down. */
  megabytes: number;
}

export const readChatLogOffers = () => callCommand<ChatLogOffer[]>("sync_chat_log_offers");

/** Cuts the folder's chat log to its last 5 MB. */
export const trimChatLog = (folder: string) => callCommand<null>("sync_trim_chat_log", { folder });

/** Puts the folder's offer away until its log has grown by another 100 MB. */
export const chatLogNotNow = (folder: string) => callCommand<null>("sync_chat_log_not_now", { folder });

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
