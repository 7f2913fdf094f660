// The people in the session's room with the sharer's actions, the requests to join and the
// rules of the room. Everything shown comes from the room; names and texts from the room are
// outside input and are only ever rendered as text.
import { useEffect, useMemo, useState } from "react";

import { api } from "../../api";
import type { LiveInfo } from "../../api/types";
import { Button } from "../../controls/Button";
import { useClock } from "../../controls/clock";
import { useCopied } from "../../controls/copy";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { SegmentButton, SegmentedControl } from "../../controls/SegmentedControl";
import { invitationText } from "../../frame/invite";
import { useRoom } from "../../room/watch";
import type { RoomCommand, RoomState } from "../../room/types";
import { errorText } from "../state/liveStore";
import { ageText as ageTextOf, FILTERS, listPeople, passes, RecentSpeakers, SORTS, type AudienceFilter, type AudienceSort } from "./audience";
import { PersonRow } from "./PersonRow";
import { VirtualList } from "./VirtualList";

function useRecentSpeakers(speaking: readonly string[]): Set<string> {
  const [tracker] = useState(() => new RecentSpeakers());
  const [set, setSet] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    tracker.stamp(speaking, Date.now());
    setSet(tracker.current(Date.now()));
  }, [speaking, tracker]);
  useEffect(() => {
    const timer = setInterval(() => setSet(tracker.current(Date.now())), 1000);
    return () => clearInterval(timer);
  }, [tracker]);
  return set;
}

export function AudiencePanel({ info, speaking, screens = 1 }: { info: LiveInfo; speaking: readonly string[]; screens?: number }) {
  const { room, send } = useRoom(info, true);
  const now = useClock(5000);
  const speakingNow = useRecentSpeakers(speaking);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<AudienceFilter>("all");
  // "Can talk" is offered only while talking needs permission; when that rule goes, a list still
  // filtered by it would show a tab nobody can see, so the list goes back to everyone.
  if (filter === "allowed" && !room.stage) setFilter("all");
  const [sort, setSort] = useState<AudienceSort>("activity");
  const people = useMemo(() => [...room.people.values()], [room.people]);
  const shown = useMemo(() => listPeople(people, filter, query, sort, speakingNow), [people, filter, query, sort, speakingNow]);
  const empty = people.length === 0 && room.counts.joined === 0;

  return (
    <section className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4 lg:overflow-hidden">
      <header className="flex flex-wrap items-baseline gap-3">
        <h2 className="text-lg font-semibold">Audience</h2>
        <span>
          <span className="font-semibold tabular-nums">{room.counts.present}</span>
          <span className="text-muted"> watching</span>
        </span>
        {!room.connected && (
          <span className="inline-flex items-center gap-1.5 text-sm text-warn">
            <span className="h-2 w-2 rounded-full bg-warn" />
            Reconnecting…
          </span>
        )}
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 lg:flex-row">
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          {empty ? (
            <EmptyAudience connected={room.connected} info={info} />
          ) : (
            <div className="flex min-h-0 flex-1 flex-col rounded-lg border border-line bg-panel">
              <div className="flex flex-wrap items-center gap-2 border-b border-line p-2">
                <input
                  type="search"
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                  placeholder={`Search ${people.length} people`}
                  aria-label="Search people"
                  className="h-8 min-w-0 flex-1 rounded-md border border-line bg-ink px-2 text-sm sm:w-44 sm:flex-none"
                />
                <div role="tablist" aria-label="Show" className="flex flex-wrap gap-1">
                  {FILTERS.filter((f) => f.key !== "allowed" || room.stage).map((f) => {
                    const count = people.filter((p) => passes(f.key, p, speakingNow)).length;
                    const chosen = filter === f.key;
                    return (
                      <button
                        key={f.key}
                        type="button"
                        role="tab"
                        aria-selected={chosen}
                        onClick={() => setFilter(f.key)}
                        className={cx(
                          "h-7 rounded-full px-2.5 text-xs font-medium",
                          chosen ? "bg-fg text-ink" : f.key === "hands" && count > 0 ? "bg-warn/15 text-warn" : "text-muted hover:bg-raise",
                          FOCUS_RING,
                        )}
                      >
                        {f.label} <span className="opacity-70">{count}</span>
                      </button>
                    );
                  })}
                </div>
                <span className="flex-1" />
                <label className="flex items-center gap-1.5 text-sm text-muted">
                  Sort
                  <select value={sort} onChange={(e) => setSort(e.target.value as AudienceSort)} className="h-8 rounded-md border border-line bg-panel px-1 text-fg">
                    {SORTS.map((s) => (
                      <option key={s.key} value={s.key}>
                        {s.label}
                      </option>
                    ))}
                  </select>
                </label>
              </div>
              {shown.length === 0 ? (
                <p className="p-4 text-muted">{people.length === 0 ? "Nobody's here right now." : "Nobody matches."}</p>
              ) : (
                <VirtualList
                  items={shown}
                  render={(p) => <PersonRow person={p} speaking={speakingNow.has(p.id)} stage={room.stage} now={now} send={send} />}
                />
              )}
            </div>
          )}
        </div>
        <div className="flex w-full shrink-0 flex-col gap-3 lg:w-80 lg:overflow-y-auto">
          <JoinRequestsCard room={room} sessionId={info.id} now={now} />
          <RoomRules room={room} send={send} screens={screens} />
        </div>
      </div>
    </section>
  );
}

function EmptyAudience({ connected, info }: { connected: boolean; info: LiveInfo }) {
  const [copied, copy] = useCopied(1500);
  return (
    <div className="flex min-h-60 flex-1 flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-line p-6 text-center">
      <p className="font-medium">{connected ? "Nobody's watching yet" : "Connecting…"}</p>
      <p className="text-sm text-muted">People appear here as they join.</p>
      <Button className="h-9" onClick={() => void copy(invitationText(info.invite_url, info.password))}>
        {copied ? "Invitation copied" : "Copy invitation"}
      </Button>
    </div>
  );
}

function JoinRequestsCard({ room, sessionId, now }: { room: RoomState; sessionId: string; now: number }) {
  const [decided, setDecided] = useState<Set<string>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const shown = room.requests.filter((r) => !decided.has(r.id));
  if (shown.length === 0 && error === null) return null;
  const decide = (id: string, approve: boolean) => {
    setError(null);
    setDecided((d) => new Set(d).add(id));
    api.decide_request({ id: sessionId, participant: id, approve }).catch((e) => {
      setError(errorText(e));
      setDecided((d) => {
        const n = new Set(d);
        n.delete(id);
        return n;
      });
    });
  };
  return (
    <section className="flex max-h-72 flex-col rounded-lg border border-warn/40 bg-panel p-3">
      <h3 className="text-sm font-semibold text-warn">Asking to join {shown.length}</h3>
      <ol className="mt-2 min-h-0 flex-1 space-y-3 overflow-y-auto">
        {shown.map((r) => (
          <li key={r.id}>
            <p className="text-sm font-medium">{r.name}</p>
            <p className="text-[11px] text-muted">
              {r.email} · {ageTextOf(r.asked_at * 1000, now)}
            </p>
            {r.interest && <p className="mt-1 text-xs break-words text-muted">{`\u201c${r.interest}\u201d`}</p>}
            <div className="mt-1 flex gap-2">
              <Button size="sm" onClick={() => decide(r.id, true)}>
                Let in
              </Button>
              <Button size="sm" tone="quiet" onClick={() => decide(r.id, false)}>
                Decline
              </Button>
            </div>
          </li>
        ))}
      </ol>
      {error !== null && <p className="mt-2 text-xs text-live select-text">{error}</p>}
    </section>
  );
}


function RuleChoice<T extends boolean>({ title, value, choices, onPick }: { title: string; value: T; choices: [string, T][]; onPick: (v: T) => void }) {
  return (
    <div>
      <p className="mb-1 text-xs font-semibold">{title}</p>
      <SegmentedControl label={title} className="flex w-full">
        {choices.map(([label, v]) => (
          <SegmentButton key={label} chosen={value === v} className="flex-1" onClick={() => value !== v && onPick(v)}>
            {label}
          </SegmentButton>
        ))}
      </SegmentedControl>
    </div>
  );
}

function RoomRules({ room, send, screens }: { room: RoomState; send: (c: RoomCommand) => void; screens: number }) {
  const anyMuted = [...room.people.values()].some((p) => p.muted);
  return (
    <section id="room-rules" aria-labelledby="room-rules-title" className="flex flex-col gap-3 rounded-lg border border-line bg-panel p-3">
      <h3 id="room-rules-title" className="font-semibold">
        Room
      </h3>
      <RuleChoice title="Talking" value={room.stage} choices={[["Ask first", true], ["Anyone", false]]} onPick={(on) => send({ type: "stage", on })} />
      <RuleChoice title="Pointing" value={room.pointing} choices={[["On", true], ["Off", false]]} onPick={(on) => send({ type: "point_enabled", on })} />
      {screens > 1 && (
        <RuleChoice
          title="When you move to another screen"
          value={room.following}
          choices={[["They stay", false], ["They follow", true]]}
          onPick={(on) => send({ type: "follow_enabled", on })}
        />
      )}
      <div className="border-t border-line pt-3">
        <p className="mb-1 text-xs font-semibold">Everyone's microphone</p>
        <div className="flex gap-2">
          <button type="button" onClick={() => send({ type: "mute_all" })} className={cx("h-8 flex-1 rounded-md border border-line text-sm hover:bg-raise", FOCUS_RING)}>
            Mute everyone
          </button>
          <button
            type="button"
            disabled={!anyMuted}
            onClick={() => send({ type: "unmute_all" })}
            className={cx("h-8 flex-1 rounded-md border border-line text-sm hover:bg-raise disabled:text-muted disabled:hover:bg-transparent", FOCUS_RING)}
          >
            Unmute everyone
          </button>
        </div>
      </div>
    </section>
  );
}

