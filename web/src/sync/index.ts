// The sync state's screens: the account questions, the Settings panels for
// accounts and backups with the disclosure of what Tessary uploads, the
// installs model, the uploads' notices and the Status page with the pieces
// it places: the characters to claim and the chat-log offers.

export { AccountsPanel, uploadSwitchId } from "./AccountsPanel";
export { AccountsQuestions, QUESTIONS_STEP_ID, type Leaving } from "./AccountsQuestions";
export { BackupsPanel } from "./BackupsPanel";
export { CharactersSection } from "./CharactersSection";
export {
  claimCharacter,
  ClaimStore,
  claimStore,
  onCharacters,
  openProfile,
  readCharacters,
  ROLES,
  useClaimRows,
  type CharacterView,
  type ClaimOutcome,
  type ClaimRow,
  type Role,
  type Standing,
} from "./characters";
export {
  CHAT_LOG_CHANGED,
  chatLogNotNow,
  readChatLogOffers,
  trimChatLog,
  useChatLogOffers,
  type ChatLogOffer,
} from "./chatLog";
export { CLASS_NAMES, READABLE_CLASS_COLORS, type ClassName } from "./classColors";
export { ClassIcon } from "./ClassIcon";
export { ChatLogOffers } from "./ChatLogOffers";
export { CopyChip } from "./CopyChip";
export {
  accountRows,
  accountsInFolder,
  accountStatus,
  accountValue,
  accountWithCharacters,
  asksQuestions,
  copyLabel,
  copyLines,
  copyQuestionIds,
  folderLabel,
  inboxBlocked,
  installQuestions,
  lastUploadAt,
  pathInside,
  setAsidePaths,
  shownQuestions,
  standsForInstall,
  syncedAgo,
  yoursAfterCopy,
  type AccountRow,
  type AccountStatus,
  type AnsweredItem,
  type CopyQuestion,
  type Question,
  type ShownQuestion,
  type YoursQuestion,
} from "./installs";
export {
  NOTICE_MARKS,
  noticeMark,
  noticePieces,
  noticeText,
  withSubject,
  type NoticePiece,
  type NoticeText,
} from "./notices";
export { NoticeTextView } from "./NoticeTextView";
export {
  attentionText,
  characterRowId,
  folderNames,
  heroState,
  statusModel,
  STATUS_HEADING_ID,
  type StatusModel,
} from "./status";
export { StatusPage, type StatusPageProps } from "./StatusPage";
export { STATUS_VALUES } from "./texts";
export { WHAT_UPLOADS_ID, WhatUploadsDisclosure } from "./WhatUploadsDisclosure";
export {
  answerInstall,
  chooseCopy,
  deleteBackups,
  listenSyncChanged,
  readInstalls,
  readUploads,
  SYNC_CHANGED,
  syncNow,
  type InstallsView,
  type InstallView,
  type SyncNotice,
  type SyncNoticeKind,
  type UploadsView,
} from "./views";
