// The game folder screens and the path and label rules other screens share.

export { FindStep, FIND_HEADING_ID } from "./FindStep";
export { flavorLabel } from "./flavor";
export { GoneFolderChooser } from "./GoneFolderChooser";
export { NewFolderOffers, offerCardId, useFolderOffers, type FolderOffers } from "./NewFolderOffers";
export { lastPathPart, pathKey, samePath } from "./paths";
export { ChosenFoldersQueue } from "./queue";
export {
  findOutcome,
  goneFolders,
  mergeOffers,
  missingFolderRows,
  pickedFolderChange,
  replaceGoneFolders,
  tickAllOf,
  withPath,
  type OfferAnswer,
} from "./rules";
export { offerCallOut } from "./texts";
export type { FindView, FlavorBuild, PickView, SempralFolder, WowFolder } from "./views";
export { WowFoldersPanel } from "./WowFoldersPanel";
