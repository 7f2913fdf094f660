// The Scheduled tab: the signed-in person's scheduled sessions, the form for a new or changed
// one and the detail of one. The list and its reload belong to the main window; this view only
// chooses what to show, in two columns from a window 1100 px wide, else one page at a time.
import { useState } from "react";

import { api } from "../../api";
import type { Plan, ScheduledSession } from "../../api/types";
import { Button } from "../../controls/Button";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { ChevronIcon } from "../../controls/icons";
import { useIsWide, useMedia } from "../../controls/media";
import { formatWhenInline } from "../../controls/when";
import { DateBadge, DateLine, ErrorLine, FactLine, titleOf, useInvitationActions } from "./parts";
import { defaultTab, hereCount, isMoved, type ComingTab } from "./rules";
import { ScheduledDetail } from "./ScheduledDetail";
import { SessionForm } from "./SessionForm";

export type SessionView = { kind: "session"; id: string; tab: ComingTab };
export type View = { kind: "list" } | SessionView | { kind: "new" } | { kind: "edit"; id: string; back?: SessionView };

export interface ScheduledViewProps {
  sessions: ScheduledSession[] | null;
  error: string | null;
  reload: () => Promise<void>;
}

const LIST: View = { kind: "list" };

export function ScheduledView({ sessions, error, reload }: ScheduledViewProps) {
  const [view, setView] = useState<View>(LIST);
  const wide = useIsWide();
  const widest = useMedia("(min-width: 1500px)");
  const roomy = useMedia("(min-width: 1280px)");
  const list = sessions ?? [];
  const find = (id: string) => list.find((s) => s.id === id);

  const openSession = (s: ScheduledSession, tab: ComingTab = defaultTab(s)) => setView({ kind: "session", id: s.id, tab });
  const edited = view.kind === "edit" ? find(view.id) : undefined;

  // The session the detail shows: the chosen one, or in the wide list the first one not missed.
  let shown: { session: ScheduledSession; tab: ComingTab } | null = null;
  if (view.kind === "session") {
    const s = find(view.id);
    if (s) shown = { session: s, tab: view.tab };
  } else if (view.kind === "list" && wide && list.length > 0) {
    const s = list.find((x) => !x.lapsed) ?? list[0];
    shown = { session: s, tab: defaultTab(s) };
  }

  const submitNew = async (plan: Plan) => {
    const created = await api.schedule_session({ plan });
    await reload();
    openSession(created);
  };
  const submitEdit = (s: ScheduledSession, back: SessionView | undefined) => async (plan: Plan) => {
    await api.reschedule_session({ id: s.id, plan });
    setView(back ?? LIST);
    await reload();
  };
  const leaveEdit = () => setView(view.kind === "edit" && view.back ? view.back : LIST);

  const form =
    view.kind === "new" ? (
      <FormPage heading="New session">
        <SessionForm key="new" submitLabel="Schedule it" initial={null} onCancel={() => setView(LIST)} onSubmit={submitNew} />
      </FormPage>
    ) : view.kind === "edit" && edited ? (
      <FormPage heading={edited.lapsed ? "Move session" : "Change session"}>
        <SessionForm
          key={`edit:${edited.id}`}
          submitLabel={edited.lapsed ? "Move it" : "Save"}
          initial={edited}
          onCancel={leaveEdit}
          onSubmit={submitEdit(edited, view.back)}
        />
      </FormPage>
    ) : null;

  const detail = shown && (
    <ScheduledDetail
      key={shown.session.id}
      session={shown.session}
      tab={shown.tab}
      widest={widest}
      reload={reload}
      onTab={(tab) => setView({ kind: "session", id: shown.session.id, tab })}
      onEdit={() => setView({ kind: "edit", id: shown.session.id, back: { kind: "session", id: shown.session.id, tab: shown.tab } })}
      onCancelled={async () => {
        setView(LIST);
        await reload();
      }}
    />
  );

  const loadError = error !== null && <p className="text-[14px] break-words text-live select-text">{error}</p>;

  if (wide) {
    const chosenId = view.kind === "edit" ? view.id : view.kind === "new" ? null : (shown?.session.id ?? null);
    return (
      <div className="flex h-full min-h-0">
        <aside className={cx("flex shrink-0 flex-col gap-3 overflow-y-auto border-r border-line p-4", roomy ? "w-[25rem]" : "w-[22rem]")}>
          <h1 className="sr-only">Scheduled</h1>
          <Button on={view.kind === "new"} aria-pressed={view.kind === "new"} onClick={() => setView({ kind: "new" })}>
            Schedule a session
          </Button>
          {loadError ||
            (sessions === null ? (
              <p className="text-[14px] text-muted">Looking…</p>
            ) : list.length === 0 ? (
              <p className="text-[14px] text-muted">Nothing booked.</p>
            ) : (
              <ol className="flex flex-col gap-1">
                {list.map((s) => (
                  <li key={s.id}>
                    <ScheduledRow session={s} chosen={s.id === chosenId} onOpen={() => openSession(s)} />
                  </li>
                ))}
              </ol>
            ))}
        </aside>
        <div className="min-w-0 flex-1 overflow-y-auto">
          <div className={cx("px-10 py-6", widest ? "max-w-[72rem]" : "max-w-[64rem]")}>
            {form ?? detail ?? (sessions !== null && list.length === 0 && error === null && <EmptyBox />)}
          </div>
        </div>
      </div>
    );
  }

  // Narrow: one page at a time.
  if (form) {
    return (
      <Page>
        <BackLink onClick={view.kind === "edit" ? leaveEdit : () => setView(LIST)} />
        {form}
      </Page>
    );
  }
  if (view.kind === "session" && detail) {
    return (
      <Page>
        <BackLink onClick={() => setView(LIST)} />
        <div className="mt-4">{detail}</div>
      </Page>
    );
  }
  return (
    <Page>
      <div className="flex items-center gap-3">
        <h1 className="flex-1 text-[24px] font-bold">Scheduled</h1>
        <Button onClick={() => setView({ kind: "new" })}>Schedule a session</Button>
      </div>
      <div className="mt-4">
        {loadError ||
          (sessions === null ? (
            <p className="text-[14px] text-muted">Looking…</p>
          ) : list.length === 0 ? (
            <EmptyBox />
          ) : (
            <ol className="flex flex-col gap-3">
              {list.map((s) => (
                <li key={s.id}>
                  <ScheduledCard
                    session={s}
                    onOpen={(tab) => openSession(s, tab)}
                    onMove={() => setView({ kind: "edit", id: s.id })}
                  />
                </li>
              ))}
            </ol>
          ))}
      </div>
    </Page>
  );
}

function Page({ children }: { children: React.ReactNode }) {
  return <div className="mx-auto w-full max-w-[48rem] p-6">{children}</div>;
}

function FormPage({ heading, children }: { heading: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-4">
      <h2 className="text-[20px] font-bold">{heading}</h2>
      {children}
    </div>
  );
}

function BackLink({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className={cx("mb-3 inline-flex items-center gap-1 text-[14px] font-bold text-muted hover:text-fg", FOCUS_RING)}>
      <ChevronIcon direction="left" size={14} />
      Scheduled
    </button>
  );
}

function EmptyBox() {
  return (
    <div className="rounded-[12px] border border-dashed border-line p-8 text-center">
      <p className="font-semibold">Nothing booked.</p>
      <p className="text-muted">Its link works from the moment you book it.</p>
    </div>
  );
}

function ScheduledRow({ session, chosen, onOpen }: { session: ScheduledSession; chosen: boolean; onOpen: () => void }) {
  const here = hereCount(session);
  return (
    <button
      type="button"
      aria-current={chosen ? true : undefined}
      onClick={onOpen}
      className={cx(
        "flex w-full items-start gap-3 rounded-[12px] border p-3 text-left",
        chosen ? "border-accent/50 bg-panel" : "border-transparent hover:bg-raise",
        FOCUS_RING,
      )}
    >
      <DateBadge seconds={session.scheduled_for} lapsed={session.lapsed} small />
      <span className="min-w-0 flex-1">
        <span className="line-clamp-2 text-[14px] font-semibold">{titleOf(session)}</span>
        <DateLine session={session} size="12" />
        <FactLine
          facts={[
            session.requests.length > 0 && <span className="font-semibold text-warn">{session.requests.length} asking to join</span>,
            here > 0 && <span className="font-semibold text-accent">{here} waiting now</span>,
            session.invited.length > 0 && `${session.invited.length} invited`,
            session.subscribers.length > 0 && `${session.subscribers.length} subscribed`,
          ]}
        />
      </span>
    </button>
  );
}

function ScheduledCard({ session, onOpen, onMove }: { session: ScheduledSession; onOpen: (tab?: ComingTab) => void; onMove: () => void }) {
  const here = hereCount(session);
  const { copyButton, openButton, error } = useInvitationActions(session);
  const fact = (label: string, tab: ComingTab | undefined, look: string) => (
    <button type="button" onClick={() => onOpen(tab)} className={cx("relative z-10", look, FOCUS_RING)}>
      {label}
    </button>
  );
  return (
    <article
      className={cx(
        "relative flex items-start gap-4 rounded-[16px] border bg-panel p-5",
        session.lapsed ? "border-warn/40" : "border-line hover:border-accent/50",
      )}
    >
      <DateBadge seconds={session.scheduled_for} lapsed={session.lapsed} />
      <div className="min-w-0 flex-1">
        <h2 className="truncate text-[16px] font-semibold">
          <button type="button" onClick={() => onOpen()} className={cx("after:absolute after:inset-0 after:content-['']", FOCUS_RING)}>
            {titleOf(session)}
          </button>
        </h2>
        <DateLine session={session} size="14" />
        <FactLine
          facts={[
            session.requests.length > 0 && fact(`${session.requests.length} asking to join`, undefined, "font-semibold text-warn hover:underline"),
            here > 0 && fact(`${here} waiting now`, "waiting", "font-semibold text-accent hover:underline"),
            session.listed && (session.open ? "Public, open" : "Public"),
            session.invited.length > 0 && fact(`${session.invited.length} invited`, "invited", "underline decoration-dotted hover:text-fg"),
            session.subscribers.length > 0 && fact(`${session.subscribers.length} subscribed`, "subscribed", "underline decoration-dotted hover:text-fg"),
            isMoved(session) && `moved from ${formatWhenInline(session.first_scheduled_for)}`,
          ]}
        />
        <div className="relative z-10 mt-3 flex flex-wrap gap-2">
          {session.lapsed ? (
            <Button size="sm" onClick={onMove}>
              Move it
            </Button>
          ) : (
            <>
              {copyButton}
              {openButton}
            </>
          )}
        </div>
        <ErrorLine text={error} className="relative z-10 mt-2" />
      </div>
      <span className="self-center text-muted">
        <ChevronIcon />
      </span>
    </article>
  );
}
