import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";

import { followNativeState, type Following } from "../bridge";
import { MessageLine } from "../game/parts";
import { focusQuietly, trackModality } from "../lib/focus";
import { arrivedRecently, RepeatClickGuard, type Point } from "../lib/press";
import { Button, SheetTitle, StateMark } from "../ui";
import {
  accountWithCharacters,
  copyChoiceLabel,
  copyQuestionText,
  installQuestions,
  shownQuestions,
  yoursQuestionText,
  type CopyQuestion,
  type Question,
  type ShownQuestion,
} from "./installs";
import { PendingTracker } from "./pending";
import {
  DONE,
  FAILED,
  iPlay,
  NO,
  NOT_UPLOADED_AS_YOURS,
  OPEN_YOURS_NOTE,
  QUESTIONS_HEADING,
  SKIP,
  UPLOADS_AS_YOURS,
  YES,
  youPlay,
} from "./texts";
import {
  answerInstall,
  chooseCopy,
  readInstalls,
  SYNC_CHANGED,
  type InstallsView,
  type InstallView,
} from "./views";

/** What the questions report as they begin to finish: the answers to show meanwhile and the copies chosen. */
export interface Leaving {
  answers: ReadonlyMap<string, boolean>;
  chosen: ReadonlySet<string>;
}

export const QUESTIONS_STEP_ID = "yours-step";

const idOf = (question: ShownQuestion) => (question.kind === "copy" ? question.installId : question.install.installId);
const isOpen = (question: ShownQuestion): question is Question => question.kind !== "answered";

type Seen = { view: InstallsView | null; asked: ReadonlySet<string>; copies: ReadonlySet<string> };

/**
 * The questions about the WoW accounts found: which copy of an install is the
 * one played, and whether an install is the player's. Shown as a first-run
 * step, or inside the sheet (`inSheet`), where Escape finishes as Done does.
 * Done and Skip answer every yours question the player left open as theirs.
 */
export function AccountsQuestions({
  onDone,
  inSheet = false,
  from = null,
  onLeaving,
}: {
  /** Called with the questions that were open when the player finished. */
  onDone: (open: Question[]) => void;
  inSheet?: boolean;
  /** Where the click that led here landed, or null. */
  from?: Point | null;
  /** Called as the player starts to finish, and with null when finishing fails. */
  onLeaving?: (leaving: Leaving | null) => void;
}) {
  const [seen, setSeen] = useState<Seen>({ view: null, asked: new Set(), copies: new Set() });
  // A failed read shows until a read succeeds; a failed request until the
  // player's next answer, choice or finish, so that the read that follows the
  // request cannot hide it.
  const [readFailed, setReadFailed] = useState(false);
  const [requestFailed, setRequestFailed] = useState(false);

  const callbacks = useRef({ onDone, onLeaving });
  callbacks.current = { onDone, onLeaving };
  const following = useRef<Following<InstallsView> | null>(null);
  const answersGiven = useRef(new Map<string, boolean>());
  const chosenIds = useRef(new Set<string>());
  const [pending] = useState(() => new PendingTracker());
  const lastAnswered = useRef<{ key: string; position: number } | null>(null);
  // "armed" once an answer or choice has settled; "now" once a read's answer
  // is shown after that, which moves the focus when it is drawn.
  const focusDue = useRef<"armed" | "now" | null>(null);
  const finishing = useRef(false);
  const finished = useRef(false);
  const mounted = useRef(true);
  const arrived = useRef<number | null>(null);
  const [guard] = useState(
    () => new RepeatClickGuard(() => arrived.current === null || arrivedRecently(arrived.current, performance.now()), from),
  );

  const heading = useRef<HTMLHeadingElement>(null);
  const section = useRef<HTMLElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  const cards = useRef(new Map<string, HTMLElement>());
  const ids = useId();

  const shown = seen.view === null ? [] : shownQuestions(seen.view, seen.asked, seen.copies);
  const latestShown = useRef(shown);
  latestShown.current = shown;
  const open = shown.filter(isOpen);
  const yoursOpen = open.some((question) => question.kind === "yours");

  useEffect(() => {
    mounted.current = true;
    trackModality();
    heading.current?.focus({ preventScroll: true });
    const show = (view: InstallsView) => {
      arrived.current ??= performance.now();
      if (focusDue.current === "armed") focusDue.current = "now";
      setReadFailed(false);
      setSeen((before) => {
        const asked = new Set(before.asked);
        const copies = new Set(before.copies);
        for (const question of installQuestions(view)) {
          asked.add(idOf(question));
          if (question.kind === "copy") copies.add(question.installId);
        }
        return { view, asked, copies };
      });
    };
    const failed = () => {
      arrived.current ??= performance.now();
      setReadFailed(true);
    };
    const follow = followNativeState(SYNC_CHANGED, readInstalls, show, failed);
    following.current = follow;
    return () => {
      mounted.current = false;
      follow();
    };
  }, []);

  // After the answer to a question, the focus goes to the same question while
  // it is still open, else the next open one, else the first, else Done.
  useLayoutEffect(() => {
    if (focusDue.current !== "now") return;
    focusDue.current = null;
    const noted = lastAnswered.current;
    const next =
      open.find((question) => idOf(question) === noted?.key) ??
      shown.slice((noted?.position ?? -1) + 1).find(isOpen) ??
      open[0];
    const target = next === undefined ? done.current : (cards.current.get(idOf(next)) ?? null);
    if (target === null) return;
    focusQuietly(target);
    target.scrollIntoView({ block: "nearest" });
  });

  // In the sheet, the questions never shrink under the pointer while any is
  // open: the list and the section keep the largest height they have had.
  const keepHeight = inSheet && open.length > 0;
  useLayoutEffect(() => {
    const floors = [section.current, list.current].filter((element) => element !== null);
    const measure = () => {
      for (const element of floors) {
        element.style.minHeight = keepHeight ? `${element.getBoundingClientRect().height}px` : "";
      }
    };
    measure();
    if (!keepHeight) return;
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  });

  const afterRequest = (key: string, position: number) => {
    lastAnswered.current = { key, position };
    focusDue.current = "armed";
    following.current?.read().catch(() => {});
  };

  const send = (key: string, position: number, request: Promise<unknown>) => {
    pending.track(request).then(
      () => afterRequest(key, position),
      () => {
        setRequestFailed(true);
        afterRequest(key, position);
      },
    );
  };

  const answer = (install: InstallView, yours: boolean, position: number) => {
    if (finishing.current || finished.current) return;
    setRequestFailed(false);
    answersGiven.current.set(install.installId, yours);
    send(install.installId, position, answerInstall(install.installId, yours));
  };

  const choose = (question: CopyQuestion, copy: InstallView, position: number) => {
    if (finishing.current || finished.current) return;
    setRequestFailed(false);
    chosenIds.current.add(question.installId);
    send(question.installId, position, chooseCopy(question.installId, copy.path));
  };

  const finish = async () => {
    if (finishing.current || finished.current) return;
    finishing.current = true;
    setRequestFailed(false);
    const openNow = latestShown.current.filter(isOpen);
    const openYours = new Set(openNow.filter((question) => question.kind === "yours").map(idOf));
    // A yours question the player answered whose answer has not shown yet
    // keeps that answer; the others are the player's.
    const answers = new Map(answersGiven.current);
    for (const id of openYours) if (!answers.has(id)) answers.set(id, true);
    callbacks.current.onLeaving?.({ answers, chosen: new Set(chosenIds.current) });
    try {
      await pending.idle();
      const view = await following.current!.read();
      for (const question of installQuestions(view)) {
        if (question.kind !== "yours" || !openYours.has(question.install.installId)) continue;
        if (!mounted.current) return;
        await answerInstall(question.install.installId, answers.get(question.install.installId) ?? true);
      }
    } catch {
      finishing.current = false;
      if (!mounted.current) return;
      callbacks.current.onLeaving?.(null);
      setRequestFailed(true);
      return;
    }
    finishing.current = false;
    if (!mounted.current) return;
    finished.current = true;
    callbacks.current.onDone(openNow);
  };
  const finishNow = () => void finish();

  useEffect(() => {
    if (!inSheet) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") finishNow();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
    // finish reads only refs and stable state: the first one serves.
  }, [inSheet]);

  const cardRef = (key: string) => (element: HTMLElement | null) => {
    if (element === null) cards.current.delete(key);
    else cards.current.set(key, element);
  };

  return (
    <section
      ref={section}
      data-slot="accounts-questions"
      aria-labelledby={inSheet ? undefined : QUESTIONS_STEP_ID}
      onPointerDownCapture={guard.down}
      onClickCapture={guard.hold}
      onKeyDownCapture={guard.key}
      className="grid content-start gap-4"
    >
      {inSheet ? (
        <SheetTitle ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
          {QUESTIONS_HEADING}
        </SheetTitle>
      ) : (
        <h2 id={QUESTIONS_STEP_ID} ref={heading} tabIndex={-1} className="type-heading text-xl outline-none">
          {QUESTIONS_HEADING}
        </h2>
      )}
      {shown.length > 0 && (
        <ul ref={list} className="grid content-start gap-3">
          {shown.map((question, position) => (
            <QuestionCard
              key={idOf(question)}
              question={question}
              ids={`${ids}-${position}`}
              cardRef={cardRef(idOf(question))}
              onAnswer={(install, yours) => answer(install, yours, position)}
              onChoose={(copy) => choose(question as CopyQuestion, copy, position)}
            />
          ))}
        </ul>
      )}
      {yoursOpen && <p className="text-sm text-muted-foreground">{OPEN_YOURS_NOTE}</p>}
      <div className="flex flex-wrap items-center gap-3">
        <Button ref={done} size="main" onClick={finishNow}>
          {DONE}
        </Button>
        {open.length > 0 && (
          <Button variant="ghost" size="main" onClick={finishNow}>
            {SKIP}
          </Button>
        )}
      </div>
      <MessageLine>{readFailed || requestFailed ? FAILED : null}</MessageLine>
    </section>
  );
}

const CARD = "card grid gap-3 p-4 outline-none focus-visible:focus-halo";

function QuestionCard({
  question,
  ids,
  cardRef,
  onAnswer,
  onChoose,
}: {
  question: ShownQuestion;
  /** A prefix for the ids of the card's texts. */
  ids: string;
  cardRef: (element: HTMLElement | null) => void;
  onAnswer: (install: InstallView, yours: boolean) => void;
  onChoose: (copy: InstallView) => void;
}) {
  const line = `${ids}-line`;
  const text = `${ids}-text`;

  if (question.kind === "answered") {
    const { install, played } = question;
    const state = install.answer === true ? UPLOADS_AS_YOURS : NOT_UPLOADED_AS_YOURS;
    return (
      <li ref={cardRef} tabIndex={-1} aria-labelledby={`${text} ${line}`} data-question="answered" className={CARD}>
        <p id={text} className="text-sm font-bold wrap-anywhere">
          {accountWithCharacters(install)}
        </p>
        <p id={line} className="flex items-start gap-2 text-sm text-muted-foreground wrap-anywhere">
          <StateMark state={install.answer === true ? "done" : "off"} className="mt-0.5" />
          <span>
            {played === null ? "" : `${youPlay(played)} `}
            {state}
          </span>
        </p>
      </li>
    );
  }

  if (question.kind === "copy") {
    return (
      <li ref={cardRef} tabIndex={-1} aria-labelledby={text} data-question="copy" className={CARD}>
        <p id={text} className="flex items-start gap-2 text-sm font-semibold wrap-anywhere">
          <StateMark state="waiting" className="mt-0.5" />
          <span>{copyQuestionText(question)}</span>
        </p>
        <div className="flex flex-wrap gap-2">
          {question.copies.map((copy) => (
            <Button
              key={copy.path}
              variant="secondary"
              title={copy.path}
              className="h-auto min-h-9 py-1.5 text-left whitespace-normal wrap-anywhere"
              onClick={() => onChoose(copy)}
            >
              {iPlay(copyChoiceLabel(question, copy))}
            </Button>
          ))}
        </div>
      </li>
    );
  }

  const { install, played } = question;
  return (
    <li
      ref={cardRef}
      tabIndex={-1}
      aria-labelledby={played === null ? text : `${line} ${text}`}
      data-question="yours"
      className={CARD}
    >
      {played !== null && (
        <p id={line} className="text-sm text-muted-foreground wrap-anywhere">
          {youPlay(played)}
        </p>
      )}
      <p id={text} className="flex items-start gap-2 text-sm font-semibold wrap-anywhere">
        <StateMark state="waiting" className="mt-0.5" />
        <span>{yoursQuestionText(install)}</span>
      </p>
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => onAnswer(install, true)}>{YES}</Button>
        <Button variant="outline" onClick={() => onAnswer(install, false)}>
          {NO}
        </Button>
      </div>
    </li>
  );
}
