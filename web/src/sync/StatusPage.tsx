import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { AddonRow } from "../addon/AddonRow";
import { LineKeeper } from "../addon/lineKeeper";
import { rowAction, takeOverOffered } from "../addon/rules";
import { CHANNEL_LABEL, CHANNEL_NAMES } from "../addon/texts";
import {
  ADDON_CHANGED,
  readAddonChannel,
  readAddonFolders,
  type AddonCommand,
  type AddonFolderView,
  type Channel,
} from "../addon/views";
import { useAuthView } from "../auth/feed";
import { listenTo, stopListening } from "../bridge";
import { flavorLabel } from "../game/flavor";
import { GoneFolderChooser } from "../game/GoneFolderChooser";
import { NewFolderOffers, offerCardId, useFolderOffers } from "../game/NewFolderOffers";
import { ActionButton } from "../game/parts";
import { lastPathPart, pathKey, samePath } from "../game/paths";
import { mergeOffers } from "../game/rules";
import { offerCallOut } from "../game/texts";
import { mergeClasses } from "../lib/classes";
import { Clock, useClockText } from "../lib/clock";
import { focusQuietly, focusSeen, useFocusKeeper } from "../lib/focus";
import { scrollDeltaIntoView } from "../lib/scroll";
import { everyWhileShown } from "../lib/shown";
import { CardHeader, Row, Spinner, StateMark, withChevron, type MarkState } from "../ui";
import type { Leaving } from "./AccountsQuestions";
import { CharactersSection } from "./CharactersSection";
import { ChatLogOffers } from "./ChatLogOffers";
import { claimStore, readCharacters, useClaimRows, type CharacterView } from "./characters";
import { useChatLogOffers } from "./chatLog";
import { standsForInstall } from "./installs";
import { NoticeTextView } from "./NoticeTextView";
import {
  addonRowId,
  characterAttention,
  characterRowId,
  copyLineId,
  folderNames,
  heroState,
  heroText,
  layAnswersOver,
  pressFailureLine,
  shownCopyLines,
  statusModel,
  STATUS_CALL_OUT_ID,
  STATUS_FOLDERS_ID,
  STATUS_HEADING_ID,
  STATUS_NO_FOLDER_ID,
  STATUS_WHY_ID,
  syncNowState,
  takeOverFolders,
  whyShows,
  type AccountRowModel,
  type AttentionEntry,
  type NoticeLine,
  type StatusModel,
} from "./status";
import {
  FAILED,
  FOLDERS_HEADING,
  letTessaryUpdate,
  NO_FOLDER_SYNCED,
  STATUS_VALUES,
  tessaryVersion,
  thingsNeedYou,
  WELCOME,
  welcomeName,
  whichCopyPlayed,
  WHY_NO_DATA,
} from "./texts";
import { followSyncNow, pressSyncNow, syncNowSnapshot } from "./syncNowRun";
import { readInstalls, readUploads, SYNC_CHANGED, type InstallsView, type UploadsView } from "./views";

export interface StatusPageProps {
  /** The application's version text, or null. */
  version: string | null;
  /** Focus the heading when the page appears. */
  focusHeading: boolean;
  /** Opens the account questions in the sheet. */
  onAsk: () => void;
  /** Opens the Settings page at its World of Warcraft panel. */
  onChooseFolders: () => void;
  /** Grows each time the sheet has closed. */
  sheetGone: number;
  /** The questions are open or finishing. */
  asking: boolean;
  /** While the questions finish: the answers to show meanwhile and the copies chosen. */
  leaving: Leaving | null;
  /** The copy questions left open at the last finish, or null. */
  left: ReadonlySet<string> | null;
  /** Whether the questions would open for this view. */
  asks: (view: InstallsView) => boolean;
  /** An install whose row the player asked to see from the Settings page, or null. */
  askFor: string | null;
  /** Tells the frame `askFor` has been taken up. */
  onAskedFor: () => void;
}

interface Reads {
  installs: InstallsView | null;
  uploads: UploadsView | null;
  /** The installs view was read while the questions were under way. */
  readWhileAsking: boolean;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);
const CLOCK_MS = 60_000;

/** The element to focus for a row: its button when it is one, else the row. */
const rowTarget = (row: HTMLElement) => row.querySelector<HTMLElement>("[data-row-press]") ?? row;

/** Brings an element to the middle of the window and focuses it, with its ring showing. */
function reveal(element: HTMLElement | null) {
  if (element === null) return;
  element.scrollIntoView({ block: "center", behavior: "instant" });
  focusSeen(element);
}

/** Scrolls the elements into view below the header, as one group. */
function bringIntoView(elements: HTMLElement[]) {
  const delta = scrollDeltaIntoView(elements, elements);
  if (delta !== 0) window.scrollBy({ top: delta, behavior: "instant" });
}

const nobodyFocused = () => document.activeElement === null || document.activeElement === document.body;

/**
 * The Status page: whether syncing works, what needs the player, and one card
 * per Sempral folder with its addon, its accounts and their notices.
 */
export function StatusPage({
  version,
  focusHeading,
  onAsk,
  onChooseFolders,
  sheetGone,
  asking,
  leaving,
  left,
  asks,
  askFor,
  onAskedFor,
}: StatusPageProps) {
  const auth = useAuthView();
  const [reads, setReads] = useState<Reads>({ installs: null, uploads: null, readWhileAsking: false });
  const [folders, setFolders] = useState<AddonFolderView[] | null>(null);
  const [channel, setChannel] = useState<Channel | null>(null);
  const [characters, setCharacters] = useState<CharacterView[]>([]);
  // Relative texts follow it; the page itself renders on reads, not on ticks.
  const [clock] = useState(() => new Clock(nowSeconds()));
  // The press outlives the page, which unmounts on every change of tab.
  const press = useSyncExternalStore(followSyncNow, syncNowSnapshot);
  // After a press ends the page stays busy until it has read what the round did.
  const [settling, setSettling] = useState(false);
  const syncing = press.running || settling;
  const [failedFolder, setFailedFolder] = useState<string | null>(null);
  // The account paths shown when the questions opened, until they close.
  const [kept, setKept] = useState<readonly string[]>([]);
  // The answers of the questions that just closed, shown until the page has
  // read the installs again and placed the focus.
  const [closed, setClosed] = useState<Leaving | null>(null);
  const [placeDue, setPlaceDue] = useState(0);
  useClaimRows();
  const folderOffers = useFolderOffers();
  const chatLog = useChatLogOffers();

  const mounted = useRef(true);
  const heading = useRef<HTMLHeadingElement>(null);
  const foldersHeading = useRef<HTMLHeadingElement>(null);
  const cards = useRef(new Map<string, HTMLElement>());
  const latest = useRef({ asking, leaving });
  latest.current = { asking, leaving };
  // The answers of the questions last finishing, for the close that follows.
  const lastLeaving = useRef<Leaving | null>(null);
  if (leaving !== null) lastLeaving.current = leaving;

  // Reads of the installs, uploads and characters share one numbering; the
  // addon folders have their own.
  const sequence = useRef({ asked: 0, landed: 0, characters: 0 });
  const foldersRead = useRef({ asked: 0, landed: 0 });
  // The refresh the page waits for after the questions closed; while it is
  // set, every other answer is dropped.
  const placing = useRef<number | null>(null);
  // Answers dropped meanwhile are read again once the focus is placed.
  const readsAside = useRef(false);
  const charactersAside = useRef(false);
  const focusAtClose = useRef<Element | null>(null);
  const endedSeen = useRef(press.ended);
  const copyLineAsked = useRef<string | null>(null);
  const keptFolder = useRef<string | null>(null);
  const replaced = useRef<{ from: number; before: string[] } | null>(null);
  const lines = useRef(new LineKeeper());
  const lastModel = useRef<StatusModel | null>(null);

  const held = (number: number) =>
    latest.current.leaving !== null || (placing.current !== null && placing.current !== number);

  const readCharactersFor = useCallback((number: number) => {
    return readCharacters().then(
      (list) => {
        if (!mounted.current || number < sequence.current.characters) return;
        if (held(number)) {
          charactersAside.current = true;
          return;
        }
        sequence.current.characters = number;
        setCharacters(list);
      },
      () => {},
    );
    // held reads refs only.
  }, []);

  const reloadCharacters = useCallback(() => readCharactersFor(++sequence.current.asked), [readCharactersFor]);

  /** Reads the installs, the uploads and the characters; answers the read's number and when it has landed. */
  const refresh = useCallback(() => {
    const number = ++sequence.current.asked;
    const installsRead = readInstalls();
    const uploadsRead = readUploads();
    void readCharactersFor(number);
    const done = Promise.allSettled([installsRead, uploadsRead]).then(([installs, uploads]) => {
      if (!mounted.current || installs.status !== "fulfilled") return;
      if (number < sequence.current.landed) return;
      if (held(number)) {
        if (placing.current !== null) readsAside.current = true;
        return;
      }
      sequence.current.landed = number;
      const readWhileAsking = latest.current.asking;
      // A view that is not ready yet (just after a start or a sign-in) would
      // read as "never synced": the page goes on showing what it had, or its
      // loading state.
      const ready = uploads.status === "fulfilled" && uploads.value.ready;
      setReads((before) => ({
        installs: installs.value,
        uploads: ready ? uploads.value : before.uploads,
        readWhileAsking,
      }));
      clock.setForRender(nowSeconds());
    });
    return { number, done };
  }, [readCharactersFor]);

  const rememberFocus = useFocusKeeper(cards.current, folders);

  const readFolders = useCallback(() => {
    const number = ++foldersRead.current.asked;
    readAddonFolders().then(
      (list) => {
        if (!mounted.current || number < foldersRead.current.landed) return;
        foldersRead.current.landed = number;
        rememberFocus();
        setFolders(list);
      },
      () => {},
    );
  }, [rememberFocus]);

  useEffect(() => {
    mounted.current = true;
    window.scrollTo({ top: 0, behavior: "instant" });
    if (focusHeading) heading.current?.focus({ preventScroll: true });
    // Following first, reading once the following stands: no change passes unheard.
    const following = [listenTo(SYNC_CHANGED, () => refresh()), listenTo(ADDON_CHANGED, () => readFolders())];
    void Promise.allSettled(following).then(() => {
      if (!mounted.current) return;
      refresh();
      readFolders();
    });
    readAddonChannel().then(
      (value) => mounted.current && setChannel(value),
      () => {},
    );
    const stopClock = everyWhileShown(CLOCK_MS, () => clock.tick(nowSeconds()));
    return () => {
      mounted.current = false;
      following.forEach(stopListening);
      stopClock();
    };
    // The page reads on mount only; later reads come from events and actions.
  }, []);

  // What the page shows.
  const overlay = leaving ?? closed;
  const installs = reads.installs === null ? null : layAnswersOver(reads.installs, overlay);
  const underWay = asking || reads.readWhileAsking;
  const due = installs !== null && asks(installs);
  const model =
    folders !== null && installs !== null && reads.uploads !== null
      ? statusModel({ folders, installs, uploads: reads.uploads, now: clock.now, asking: underWay || due, kept })
      : null;
  lastModel.current = model;
  const folderPaths = (folders ?? []).map((folder) => folder.path);
  const why = whyShows(installs, folders);
  const callOut: AttentionEntry[] =
    model === null
      ? []
      : [...characterAttention(characters, (guid) => claimStore.row(guid).closed), ...model.folderAttention];
  const sync = syncNowState({ installs, uploads: reads.uploads, folders, syncing, callOutShows: callOut.length > 0 });
  const pressLine = syncing ? null : pressFailureLine(press.failure, reads.uploads);
  const generalLines = [...(pressLine === null ? [] : [pressLine]), ...(model?.general ?? [])];
  const heroMark = heroState({ syncing, uploads: reads.uploads, folders, pressFailed: pressLine !== null });
  const offersShown = folders === null ? [] : mergeOffers(folderOffers.offers, folderPaths, folderOffers.answered);
  const copies = shownCopyLines({ installs, due, open: asking && leaving === null, underWay, left });

  const greeting =
    auth === "loading"
      ? ""
      : auth !== "failed" && auth.status === "signedIn" && auth.displayName
        ? welcomeName(auth.displayName)
        : WELCOME;

  // The questions open: the rows shown stay while they are open. They close:
  // a focus on a row that no longer stands goes to the heading, the page
  // reads everything again and then places the focus on what was answered.
  const wasAsking = useRef(asking);
  const keptTaken = useRef(false);
  const modelReady = model !== null;
  useLayoutEffect(() => {
    // Taken when they open, or when the rows first show if they opened before.
    if (!asking || keptTaken.current || lastModel.current === null) return;
    keptTaken.current = true;
    setKept(lastModel.current.folders.flatMap((card) => card.accounts.map((row) => row.install.path)));
  }, [asking, modelReady]);
  useLayoutEffect(() => {
    if (asking === wasAsking.current) return;
    wasAsking.current = asking;
    if (asking) return;
    keptTaken.current = false;
    const view = reads.installs;
    const active = document.activeElement;
    const setAside = (lastModel.current?.folders ?? [])
      .flatMap((card) => card.accounts)
      .find((row) => document.getElementById(row.id)?.contains(active) ?? false);
    if (setAside !== undefined && view !== null && !standsForInstall(setAside.install, view)) {
      heading.current?.focus({ preventScroll: true });
    }
    focusAtClose.current = document.activeElement;
    setKept([]);
    setClosed(lastLeaving.current);
    lastLeaving.current = null;
    const { number, done } = refresh();
    placing.current = number;
    void done.then(() => mounted.current && setPlaceDue(number));
  }, [asking]);

  useLayoutEffect(() => {
    if (placeDue === 0 || placing.current !== placeDue) return;
    const answered = closed === null ? new Set<string>() : new Set([...closed.answers.keys(), ...closed.chosen]);
    const rows = (lastModel.current?.folders ?? [])
      .flatMap((card) => card.accounts)
      .filter((row) => answered.has(row.install.installId))
      .map((row) => document.getElementById(row.id))
      .filter((element) => element !== null);
    const active = document.activeElement;
    const free = nobodyFocused() || active === focusAtClose.current || active === heading.current;
    if (rows.length > 0 && free) {
      bringIntoView(rows);
      focusQuietly(rowTarget(rows[0]!));
    }
    placing.current = null;
    focusAtClose.current = null;
    setClosed(null);
    if (readsAside.current) {
      readsAside.current = false;
      charactersAside.current = false;
      refresh();
    } else if (charactersAside.current) {
      charactersAside.current = false;
      void reloadCharacters();
    }
  }, [placeDue]);

  // The frame asks to see an account from the Settings page.
  useEffect(() => {
    if (askFor === null || !modelReady) return;
    onAskedFor();
    if (!asking) {
      const row = (lastModel.current?.folders ?? [])
        .flatMap((card) => card.accounts)
        .find((account) => account.install.installId === askFor);
      const element = row === undefined ? null : document.getElementById(row.id);
      if (element !== null) reveal(rowTarget(element));
    }
    copyLineAsked.current = null;
    onAsk();
    // Taken up once per id; the callbacks are the frame's.
  }, [askFor, modelReady]);

  // The sheet has gone: back to the copy line that opened it.
  const lastSheetGone = useRef(sheetGone);
  useEffect(() => {
    const grew = sheetGone > lastSheetGone.current;
    lastSheetGone.current = sheetGone;
    if (!grew || copyLineAsked.current === null) return;
    const line = document.getElementById(copyLineId(copyLineAsked.current));
    copyLineAsked.current = null;
    if (line !== null && nobodyFocused()) focusQuietly(line);
  }, [sheetGone]);

  // New folders: after a gone folder was replaced, or an offered one kept.
  useLayoutEffect(() => {
    if (folders === null) return;
    const request = replaced.current;
    if (request !== null && foldersRead.current.landed >= request.from) {
      replaced.current = null;
      const fresh = folders.find((folder) => !request.before.some((path) => samePath(path, folder.path)));
      const card = fresh === undefined ? undefined : cards.current.get(pathKey(fresh.path));
      if (card !== undefined) {
        bringIntoView([card]);
        focusQuietly(card);
      }
    }
    if (keptFolder.current !== null) {
      const card = cards.current.get(pathKey(keptFolder.current));
      if (card !== undefined) {
        keptFolder.current = null;
        bringIntoView([card]);
        focusQuietly(card);
      }
    }
  }, [folders]);

  const seenKept = folderOffers.seenKept;
  const pathsShown = folderPaths.join("\n");
  useEffect(() => {
    if (pathsShown !== "") seenKept(pathsShown.split("\n"));
  }, [pathsShown, seenKept]);

  const everything = () => {
    readFolders();
    refresh();
  };

  // A press that ended while the page showed is read at once; one that ended
  // while it was away, by the page's first read.
  useEffect(() => {
    if (press.ended === endedSeen.current) return;
    endedSeen.current = press.ended;
    setSettling(true);
    void refresh().done.then(() => mounted.current && setSettling(false));
  }, [press.ended, refresh]);

  const act = (path: string) => async (command: AddonCommand) => {
    setFailedFolder(null);
    try {
      await command(path);
    } catch {
      setFailedFolder(path);
    }
  };

  const ask = () => {
    copyLineAsked.current = null;
    onAsk();
  };

  const offerHeading = (folder: string) => {
    const card = model?.folders.find((entry) => samePath(entry.folder.path, folder));
    const game = card?.folder.game ?? null;
    return (
      <CardHeader
        name={card?.name ?? lastPathPart(folder)}
        game={game === null ? undefined : flavorLabel(game)}
        path={folder}
      />
    );
  };

  const takeOvers = folders === null ? [] : takeOverFolders(folders);
  const folderCalls = folderNames(folderPaths);

  return (
    <section aria-labelledby={STATUS_HEADING_ID} data-slot="status-page" className="grid gap-8">
      <div className="panel gold-rule grid gap-5 p-6 sm:p-7">
        <p className="min-h-5 text-sm font-semibold text-muted-foreground">{greeting}</p>
        <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-3">
          <h2
            id={STATUS_HEADING_ID}
            ref={heading}
            tabIndex={-1}
            className={mergeClasses(
              "type-heading -mx-1.5 flex min-w-0 items-center gap-3 rounded-control px-1.5 py-0.5 text-2xl",
              "outline-none focus-visible:focus-halo",
            )}
          >
            <StateMark state={heroMark} hero />
            <span className="min-w-0 wrap-anywhere">
              <ClockText clock={clock} textAt={(at) => heroText(syncing, reads.uploads, why, at)} />
            </span>
          </h2>
          <ActionButton
            size="main"
            busy={syncing}
            inactive={syncing}
            disabled={sync.disabled}
            aria-describedby={sync.describedBy.length === 0 ? undefined : sync.describedBy.join(" ")}
            onClick={() => void pressSyncNow()}
          >
            {syncing && <Spinner />}
            {syncing ? STATUS_VALUES.syncing : STATUS_VALUES.syncNow}
          </ActionButton>
        </div>
        {why && (
          <p id={STATUS_WHY_ID} className="text-sm text-muted-foreground">
            {WHY_NO_DATA}
          </p>
        )}
        {callOut.length > 0 && (
          <CallOut
            entries={callOut}
            onPress={(entry) =>
              entry.id === STATUS_NO_FOLDER_ID ? onChooseFolders() : reveal(document.getElementById(entry.id))
            }
          />
        )}
        {(takeOvers.length > 0 || offersShown.length > 0 || copies.length > 0) && (
          <ul data-slot="status-lines" className="grid gap-1">
            {takeOvers.map((i) => (
              <LineButton
                key={`take-over-${folders![i]!.path}`}
                text={letTessaryUpdate(folderCalls[i]!)}
                onPress={() => reveal(document.getElementById(addonRowId(i)))}
              />
            ))}
            {offersShown.map((offer) => {
              const index = folderOffers.offers.findIndex((entry) => samePath(entry.path, offer.path));
              return (
                <LineButton
                  key={`offer-${offer.path}`}
                  text={offerCallOut(offer.name)}
                  onPress={() => reveal(document.getElementById(offerCardId(index)))}
                />
              );
            })}
            {copies.map((line) => (
              <LineButton
                key={`copy-${line.installId}`}
                id={copyLineId(line.installId)}
                text={whichCopyPlayed(line.account)}
                onPress={() => {
                  copyLineAsked.current = line.installId;
                  onAsk();
                }}
              />
            ))}
          </ul>
        )}
        {generalLines.length > 0 && (
          <ul data-slot="status-general" className="grid gap-1">
            {generalLines.map((line) => (
              <NoticeLineItem key={line.id} line={line} />
            ))}
          </ul>
        )}
      </div>

      <CharactersSection characters={characters} reload={reloadCharacters} rowId={characterRowId} />

      <section aria-labelledby={STATUS_FOLDERS_ID} className="grid gap-5">
        <div className="flex flex-wrap items-baseline justify-between gap-x-4 gap-y-1">
          <h2
            id={STATUS_FOLDERS_ID}
            ref={foldersHeading}
            tabIndex={-1}
            className="type-heading text-lg outline-none focus-visible:focus-halo"
          >
            {FOLDERS_HEADING}
          </h2>
          <p className="flex flex-wrap gap-x-4 text-xs font-semibold text-muted-foreground">
            {channel !== null && <span>{`${CHANNEL_LABEL}: ${CHANNEL_NAMES[channel]}`}</span>}
            {version !== null && <span>{tessaryVersion(version)}</span>}
          </p>
        </div>
        {folders !== null && folders.length === 0 && (
          <div id={STATUS_NO_FOLDER_ID} tabIndex={-1} className="card outline-none focus-visible:focus-halo">
            <ul className="card-rows p-1">
              <li>
                <PressRow state="needsYou" text={NO_FOLDER_SYNCED} onPress={onChooseFolders} />
              </li>
            </ul>
          </div>
        )}
        {model !== null && model.folders.length > 0 && (
          <ul data-slot="status-folder-cards" className="grid gap-5">
            {model.folders.map((card) => {
              const { folder } = card;
              const offers = takeOverOffered(folder);
              const key = pathKey(folder.path);
              return (
                <li
                  key={key}
                  ref={(element) => {
                    if (element === null) cards.current.delete(key);
                    else cards.current.set(key, element);
                  }}
                  tabIndex={-1}
                  aria-label={folder.path}
                  className={mergeClasses(
                    "card min-w-0 outline-none focus-visible:focus-halo",
                    folder.busy && "border-primary",
                  )}
                >
                  <CardHeader
                    name={card.name}
                    game={folder.game === null ? undefined : flavorLabel(folder.game)}
                    path={folder.path}
                  />
                  <ul className="card-rows grid border-t border-row-line p-1">
                    <AddonRow
                      id={card.addon.id}
                      folder={folder}
                      offersTakeOver={offers}
                      keepsLine={lines.current.keeps(folder.path, rowAction(folder, offers) !== "none")}
                      onAct={(command) => void act(folder.path)(command)}
                    >
                      {folder.gone && (
                        <GoneFolderChooser
                          goneFolder={folder.path}
                          onChanged={() => {
                            replaced.current = { from: foldersRead.current.asked + 1, before: folderPaths };
                            everything();
                          }}
                        />
                      )}
                      {failedFolder !== null && samePath(failedFolder, folder.path) && (
                        <p className="text-sm">{FAILED}</p>
                      )}
                    </AddonRow>
                    {card.accounts.map((row) => (
                      <Fragment key={row.id}>
                        <AccountRow clock={clock} row={row} onPress={row.choosesCopy ? ask : undefined} />
                        {row.lines.map((line) => (
                          <NoticeLineItem key={line.id} line={line} indented />
                        ))}
                      </Fragment>
                    ))}
                    {card.lines.map((line) => (
                      <NoticeLineItem key={line.id} line={line} />
                    ))}
                  </ul>
                </li>
              );
            })}
          </ul>
        )}
        {folders !== null && (
          <NewFolderOffers
            offers={folderOffers.offers}
            shown={offersShown}
            onAnswered={folderOffers.answer}
            onKept={(path) => {
              keptFolder.current = path;
              everything();
            }}
            above={() => [...cards.current.values()].at(-1) ?? foldersHeading.current}
          />
        )}
        <ChatLogOffers
          offers={chatLog.offers}
          heading={offerHeading}
          onAnswered={(folder) =>
            chatLog.setOffers((offers) => offers.filter((offer) => !samePath(offer.folder, folder)))
          }
        />
      </section>
    </section>
  );
}

function ClockText({ clock, textAt }: { clock: Clock; textAt: (at: number) => string }) {
  return useClockText(clock, textAt);
}

function AccountRow({ clock, row, onPress }: { clock: Clock; row: AccountRowModel; onPress?: () => void }) {
  const value = useClockText(clock, row.valueAt);
  const { install } = row;
  return (
    <Row
      id={row.id}
      state={row.mark}
      label={install.account}
      detail={install.characters.length === 0 ? undefined : install.characters.join(", ")}
      value={value}
      onPress={onPress}
    />
  );
}

function CallOut({ entries, onPress }: { entries: AttentionEntry[]; onPress: (entry: AttentionEntry) => void }) {
  const title = `${STATUS_CALL_OUT_ID}-title`;
  return (
    <div
      id={STATUS_CALL_OUT_ID}
      role="group"
      aria-labelledby={title}
      className="grid gap-1 rounded-card border border-destructive/40 bg-destructive/5 p-2"
    >
      <p id={title} className="px-2 pt-1 text-sm font-extrabold">
        {thingsNeedYou(entries.length)}
      </p>
      <ul className="grid">
        {entries.map((entry, i) => (
          <li key={`${entry.id}-${i}`}>
            <PressRow state="needsYou" text={entry.label} onPress={() => onPress(entry)} />
          </li>
        ))}
      </ul>
    </div>
  );
}

/** A full-width button: a mark, the text and a chevron glued to its last word. */
function PressRow({
  id,
  state,
  text,
  onPress,
}: {
  id?: string;
  state: MarkState;
  text: string;
  onPress: () => void;
}) {
  return (
    <button
      type="button"
      id={id}
      data-row-press=""
      onClick={onPress}
      className={mergeClasses(
        "flex w-full items-start gap-3 rounded-control px-2 py-1.5 text-left text-sm font-semibold outline-none",
        "focus-visible:focus-halo",
        "forced-colors:focus-visible:outline-2 forced-colors:focus-visible:outline-solid",
        "forced-colors:focus-visible:outline-[Highlight] forced-colors:focus-visible:shadow-none",
      )}
    >
      <StateMark state={state} className="mt-0.5" />
      <span className="min-w-0 wrap-anywhere">{withChevron(text)}</span>
    </button>
  );
}

function LineButton({ id, text, onPress }: { id?: string; text: string; onPress: () => void }) {
  return (
    <li>
      <PressRow id={id} state="waiting" text={text} onPress={onPress} />
    </li>
  );
}

function NoticeLineItem({ line, indented = false }: { line: NoticeLine; indented?: boolean }): ReactNode {
  return (
    <li
      id={line.id}
      tabIndex={-1}
      data-slot="notice-line"
      className={mergeClasses(
        "flex items-start gap-3 py-1 pr-4 text-sm outline-none focus-visible:focus-halo",
        indented ? "pl-11" : "pl-4",
      )}
    >
      <StateMark state={line.mark} className="mt-[0.3125rem]" />
      <NoticeTextView text={line.text} className="min-w-0 wrap-anywhere" />
    </li>
  );
}
