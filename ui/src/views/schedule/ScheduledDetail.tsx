// One scheduled session in the Scheduled tab: its header and actions, the join requests, the
// lists of who is coming and the announcements. It never edits the list: after each change it
// runs the reload it was given. Its own state belongs to the session it shows (the parent keys it
// by the session's id, so another session starts afresh).
import { useEffect, useRef, useState } from "react";

import { api } from "../../api";
import type { JoinRequest, ScheduledSession } from "../../api/types";
import { Button } from "../../controls/Button";
import { useOneShot } from "../../controls/busy";
import { usePassed } from "../../controls/clock";
import { cx } from "../../controls/cx";
import { SegmentButton, SegmentedControl } from "../../controls/SegmentedControl";
import { TextField } from "../../controls/TextField";
import { formatTime, formatWhenInline } from "../../controls/when";
import { errorText } from "../state/liveStore";
import { DateBadge, DateLine, ErrorLine, FactLine, titleOf, useInvitationActions } from "./parts";
import { hereCount, isMoved, type ComingTab } from "./rules";

export interface DetailProps {
  session: ScheduledSession;
  tab: ComingTab;
  onTab: (tab: ComingTab) => void;
  onEdit: () => void;
  // Called once the cancellation succeeded: the view goes to the list and reloads.
  onCancelled: () => Promise<void>;
  reload: () => Promise<void>;
  // From 1500 px the coming list and the announcements stand side by side.
  widest: boolean;
}

const HEADING = "text-[12px] font-semibold tracking-widest text-muted uppercase";

export function ScheduledDetail({ session, tab, onTab, onEdit, onCancelled, reload, widest }: DetailProps) {
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [cancelling, runCancel] = useOneShot();
  const { copyButton, openButton, error: copyError } = useInvitationActions(session);

  const callOff = () =>
    runCancel(async () => {
      setError(null);
      try {
        await api.cancel_scheduled({ id: session.id });
      } catch (e) {
        setError(errorText(e));
        setConfirming(false);
        return;
      }
      await onCancelled();
    });

  return (
    <article className="flex flex-col gap-6">
      <header className="flex items-start gap-4">
        <DateBadge seconds={session.scheduled_for} lapsed={session.lapsed} />
        <div className="min-w-0 flex-1">
          <h2 id="session-title" className="text-[20px] font-bold break-words">
            {titleOf(session)}
          </h2>
          <DateLine session={session} size="14" />
          <FactLine
            facts={[
              session.listed && (session.open ? "Public, open" : "Public"),
              isMoved(session) && `moved from ${formatWhenInline(session.first_scheduled_for)}`,
            ]}
          />
        </div>
      </header>
      {session.about && <p className="-mt-2 text-[14px] whitespace-pre-line text-muted">{session.about}</p>}
      <div>
        <div className="flex flex-wrap items-center gap-2">
          {session.lapsed ? (
            <Button size="sm" onClick={onEdit}>
              Move it
            </Button>
          ) : (
            <>
              {copyButton}
              {openButton}
            </>
          )}
          {confirming ? (
            <>
              <span className="text-[12px] text-muted">Everyone will be told.</span>
              <Button size="sm" tone="danger" disabled={cancelling} onClick={callOff}>
                {cancelling ? "One moment\u2026" : "Call it off"}
              </Button>
              <Button size="sm" tone="bare" disabled={cancelling} onClick={() => setConfirming(false)}>
                Keep it
              </Button>
            </>
          ) : (
            <>
              {!session.lapsed && (
                <Button size="sm" tone="bare" onClick={onEdit}>
                  Change
                </Button>
              )}
              <Button size="sm" tone="bare" onClick={() => setConfirming(true)}>
                Cancel
              </Button>
            </>
          )}
        </div>
        <ErrorLine text={error ?? copyError} className="mt-2" />
      </div>
      {session.requests.length > 0 && <JoinRequestList sessionId={session.id} requests={session.requests} reload={reload} />}
      <div className={cx("grid gap-6", widest && !session.lapsed && "grid-cols-2 gap-0")}>
        <ComingList session={session} tab={tab} onTab={onTab} />
        {!session.lapsed && (
          <div className={widest ? "border-l border-line pl-8 ml-8" : "border-t border-line pt-6"}>
            <AnnouncementPanel session={session} reload={reload} />
          </div>
        )}
      </div>
    </article>
  );
}

function JoinRequestList({ sessionId, requests, reload }: { sessionId: string; requests: JoinRequest[]; reload: () => Promise<void> }) {
  // The requests whose call runs, each busy until its own call ends.
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  // The same, at once: a second click on a request before the page redraws is dropped.
  const running = useRef(new Set<string>());

  const decide = async (request: JoinRequest, approve: boolean) => {
    if (running.current.has(request.id)) return;
    running.current.add(request.id);
    setBusy((b) => new Set(b).add(request.id));
    setError(null);
    try {
      await api.decide_request({ id: sessionId, participant: request.id, approve });
      await reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current.delete(request.id);
      setBusy((b) => {
        const left = new Set(b);
        left.delete(request.id);
        return left;
      });
    }
  };

  return (
    <section aria-labelledby="asking-heading">
      <h3 id="asking-heading" className={cx(HEADING, "text-warn")}>
        Asking to join <span className="tabular-nums">{requests.length}</span>
      </h3>
      <ol className="mt-2 divide-y divide-line rounded-[12px] border border-warn/40 bg-panel">
        {requests.map((r) => (
          <li key={r.id} className="flex items-start gap-3 p-3">
            <div className="min-w-0 flex-1">
              <p className="break-words">
                {r.name} <span className="font-normal text-muted select-text">{r.email}</span>
              </p>
              {r.interest !== null && <p className="text-[14px] text-muted">{`\u201c${r.interest}\u201d`}</p>}
              <p className="text-[11px] text-muted">Asked {formatWhenInline(r.asked_at)}</p>
            </div>
            <Button size="sm" disabled={busy.has(r.id)} onClick={() => decide(r, true)}>
              Let in
            </Button>
            <Button size="sm" tone="quiet" disabled={busy.has(r.id)} onClick={() => decide(r, false)}>
              Decline
            </Button>
          </li>
        ))}
      </ol>
      <ErrorLine text={error} className="mt-2" />
    </section>
  );
}

interface Entry {
  key: string;
  label: string;
  note: string;
  isIn: boolean;
}

function entriesOf(session: ScheduledSession, tab: ComingTab): Entry[] {
  if (tab === "waiting")
    return session.waiting.map((w) => ({
      key: w.id,
      label: w.name,
      note: w.here ? "Here now" : `Came ${formatWhenInline(w.came_at)}`,
      isIn: w.here,
    }));
  if (tab === "invited")
    return session.invited.map((i, n) => ({ key: `${n}:${i.email}`, label: i.email, note: i.arrived ? "Came in" : "Not yet", isIn: i.arrived }));
  return session.subscribers.map((s, n) => ({ key: `${n}:${s.name}`, label: s.name, note: formatWhenInline(s.subscribed_at), isIn: false }));
}

const EMPTY: Record<ComingTab, string> = { waiting: "Nobody has come in yet.", invited: "Nobody invited.", subscribed: "Nobody yet." };

function ComingNote({ session, tab }: { session: ScheduledSession; tab: ComingTab }) {
  const reminds = !session.lapsed && session.reminder_before > 0;
  const reminderAt = session.scheduled_for - session.reminder_before;
  // "Reminder" turns into "Reminded" when the moment passes while the view stays open.
  const reminded = usePassed(reminds ? reminderAt * 1000 : null);
  let note: string | null = null;
  if (tab === "waiting" && session.waiting.length > 0) {
    const n = hereCount(session);
    note = n === 0 ? "Nobody here now" : `${n} here now`;
  } else if (tab === "invited" && session.invited.length > 0) {
    note = `${session.invited.filter((i) => i.arrived).length} came in`;
  } else if (tab === "subscribed" && reminds) {
    note = `${reminded ? "Reminded" : "Reminder"} at ${formatTime(new Date(reminderAt * 1000))}`;
  }
  return note === null ? null : <span className="text-[12px] text-muted">{note}</span>;
}

export function ComingList({ session, tab, onTab }: { session: ScheduledSession; tab: ComingTab; onTab: (t: ComingTab) => void }) {
  const [filter, setFilter] = useState("");
  // The filter starts empty for every tab shown.
  const [filterTab, setFilterTab] = useState(tab);
  if (filterTab !== tab) {
    setFilterTab(tab);
    setFilter("");
  }
  const entries = entriesOf(session, tab);
  const q = filter.trim().toLowerCase();
  const shown = q === "" ? entries : entries.filter((e) => e.label.toLowerCase().includes(q));
  const counts: Record<ComingTab, number> = { waiting: session.waiting.length, invited: session.invited.length, subscribed: session.subscribers.length };
  const choice = (t: ComingTab, label: string) => (
    <SegmentButton chosen={tab === t} onClick={() => onTab(t)}>
      {label}
      <span className="font-normal opacity-70">{counts[t]}</span>
    </SegmentButton>
  );
  const findLabel = tab === "invited" ? "Find an address" : "Find a name";
  return (
    <section className="min-w-0">
      <div className="flex flex-wrap items-center gap-3">
        <SegmentedControl label="Who is coming">
          {choice("waiting", "Waiting room ")}
          {choice("invited", "Invited ")}
          {choice("subscribed", "Subscribed ")}
        </SegmentedControl>
        <ComingNote session={session} tab={tab} />
        {entries.length > 8 && (
          <TextField
            type="search"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder={findLabel}
            aria-label={findLabel}
            className="ml-auto h-8 w-44 py-0 text-[14px]"
          />
        )}
      </div>
      {entries.length === 0 ? (
        <p className="mt-3 rounded-[12px] border border-dashed border-line p-4 text-center text-[14px] text-muted">{EMPTY[tab]}</p>
      ) : shown.length === 0 ? (
        <p className="mt-3 text-[14px] text-muted">No match.</p>
      ) : (
        <ul className="mt-3 divide-y divide-line rounded-[12px] border border-line bg-panel">
          {shown.map((e) => (
            <li key={e.key} className="flex items-center gap-3 px-3 py-2">
              <span className="min-w-0 flex-1 truncate select-text">{e.label}</span>
              <span className={cx("shrink-0 text-[12px]", e.isIn ? "font-semibold text-accent" : "text-muted")}>
                {e.isIn ? `\u2713 ${e.note}` : e.note}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export const NOTHING_WRITTEN = "Write something first.";

export function AnnouncementPanel({ session, reload }: { session: ScheduledSession; reload: () => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, runSend] = useOneShot();
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (open) area.current?.focus();
  }, [open]);

  const send = () => {
    const body = draft.trim();
    if (body === "") {
      setError(NOTHING_WRITTEN);
      return;
    }
    runSend(async () => {
      setError(null);
      try {
        await api.announce({ id: session.id, body });
      } catch (e) {
        setError(errorText(e));
        return;
      }
      setDraft("");
      setOpen(false);
      await reload();
    });
  };

  const n = session.announcements.length;
  return (
    <section className="min-w-0">
      <div className="flex items-center gap-3">
        <h3 className={cx(HEADING, "flex-1")}>Announcements {n > 0 && <span className="tabular-nums">{n}</span>}</h3>
        {!open && (
          <Button size="sm" tone="quiet" onClick={() => setOpen(true)}>
            New announcement
          </Button>
        )}
      </div>
      {open && (
        <form
          noValidate
          className="mt-3 flex flex-col gap-2 rounded-[12px] border border-line bg-panel p-3"
          onSubmit={(e) => {
            e.preventDefault();
            send();
          }}
        >
          <textarea
            ref={area}
            rows={3}
            maxLength={1000}
            value={draft}
            onChange={(e) => {
              setDraft(e.target.value);
              setError(null);
            }}
            placeholder="Bring your questions: the last twenty minutes are for them."
            aria-label="Your announcement"
            className="w-full resize-y rounded-[8px] border border-line bg-ink px-3 py-2 text-[14px] focus:border-accent focus:outline-none"
          />
          <ErrorLine text={error} />
          <div className="flex gap-2">
            <Button size="sm" type="submit" disabled={sending}>
              {sending ? "Sending\u2026" : "Send"}
            </Button>
            <Button size="sm" tone="bare" onClick={() => setOpen(false)}>
              Not now
            </Button>
          </div>
        </form>
      )}
      {n > 0 ? (
        <ol aria-label="Sent" className="mt-3 divide-y divide-line rounded-[12px] border border-line bg-panel">
          {session.announcements.map((a, i) => (
            <li key={i} className="px-3 py-2">
              <p className="text-[14px] whitespace-pre-line select-text">{a.body}</p>
              <p className="text-[11px] text-muted first-letter:uppercase">{formatWhenInline(a.posted_at)}</p>
            </li>
          ))}
        </ol>
      ) : (
        !open && <p className="mt-3 rounded-[12px] border border-dashed border-line p-4 text-center text-[14px] text-muted">Emailed to everyone coming.</p>
      )}
    </section>
  );
}
