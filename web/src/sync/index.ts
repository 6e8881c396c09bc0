// The sync state's screens: the account questions, the Settings panels for
// accounts and backups, the installs model, and the uploads' notices.

export { AccountsPanel, uploadSwitchId } from "./AccountsPanel";
export { AccountsQuestions, QUESTIONS_STEP_ID, type Leaving } from "./AccountsQuestions";
export { BackupsPanel } from "./BackupsPanel";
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
export { STATUS_VALUES } from "./texts";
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
