// The Sessions tab: past sessions with a filter by day, a search through the words that were on
// the person's screens, and the detail of one session. Two columns from a window 1100 px wide,
// else one page at a time. Every visit to the tab starts it anew.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../api";
import type { PastSession } from "../../api/types";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { useIsWide, useMedia } from "../../controls/media";
import { formatWhen } from "../../controls/when";
import { errorText } from "../state/liveStore";
import { LibraryResults } from "./LibraryResults";
import { PastSessionPage } from "./PastSessionPage";
import { countText, dayChoices, dayKey, durationText, recordingWords } from "./words";

export function SessionsView() {
  const [sessions, setSessions] = useState<PastSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [day, setDay] = useState("");
  const [query, setQuery] = useState("");
  const wide = useIsWide();
  const roomy = useMedia("(min-width: 1280px)");
  const widest = useMedia("(min-width: 1500px)");

  const load = useCallback(() => {
    let alive = true;
    api.my_sessions().then(
      (list) => {
        if (!alive) return;
        setSessions(list);
        setError(null);
      },
      (e) => alive && setError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    const stops: (() => void)[] = [load()];
    const onFocus = () => stops.push(load());
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      stops.forEach((stop) => stop());
    };
  }, [load]);

  const trimmed = query.trim();
  const searching = trimmed.length >= 3;
  const all = sessions ?? [];
  const shownList = day === "" ? all : all.filter((s) => dayKey(s.created_at) === day);
  const shownId = selected ?? (wide ? (shownList[0]?.id ?? null) : null);

  const pick = (id: string) => {
    setQuery("");
    setSelected(id);
  };
  const pickFound = (id: string) => {
    setQuery("");
    setDay("");
    setSelected(id);
  };

  const searchField = (
    <input
      type="search"
      value={query}
      onChange={(e) => setQuery(e.target.value)}
      placeholder="Search your screens"
      aria-label="Search what was on your screens"
      spellCheck={false}
      className={cx(
        "h-9 rounded-md border border-line bg-ink px-3 text-[14px] placeholder:text-muted focus:border-accent focus:ring-1 focus:ring-accent focus:outline-none",
        wide ? "w-full" : "w-56",
      )}
    />
  );
  const daySelect = (
    <select
      aria-label="Show one day"
      value={day}
      onChange={(e) => setDay(e.target.value)}
      className="h-9 rounded-md border border-line bg-panel px-2 text-[14px] focus:border-accent focus:outline-none"
    >
      <option value="">Every day</option>
      {dayChoices(all).map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );

  const body =
    error !== null ? (
      <p className="text-[14px] break-words text-live select-text">{error}</p>
    ) : sessions === null ? (
      <p className="text-[14px] text-muted">Looking…</p>
    ) : all.length === 0 ? (
      <div className="rounded-[12px] border border-dashed border-line p-6 text-center text-[14px]">
        <p className="font-semibold">Nothing here yet.</p>
        <p className="text-muted">Sessions you stream show up here.</p>
      </div>
    ) : shownList.length === 0 ? (
      <p className="text-[14px] text-muted">Nothing that day.</p>
    ) : (
      <ul className="flex flex-col gap-1">
        {shownList.map((s) => (
          <li key={s.id}>
            <SessionCard session={s} current={!searching && s.id === shownId} onOpen={() => pick(s.id)} />
          </li>
        ))}
      </ul>
    );

  if (wide) {
    return (
      <div className="flex h-full min-h-0">
        <aside className={cx("flex shrink-0 flex-col gap-3 overflow-y-auto border-r border-line p-4", roomy ? "w-[25rem]" : "w-[22rem]")}>
          <h1 className="sr-only">Your sessions</h1>
          {all.length > 0 && (
            <>
              {searchField}
              <div className="flex items-center gap-2">
                {daySelect}
                <span className="flex-1" />
                <span className="text-[12px] text-muted">{day !== "" ? `${shownList.length} of ${all.length}` : all.length}</span>
              </div>
            </>
          )}
          {body}
        </aside>
        <div className="min-w-0 flex-1 overflow-y-auto">
          <div className={cx("px-10 py-6", widest ? "max-w-[72rem]" : "max-w-[64rem]")}>
            {searching ? (
              <LibraryResults query={trimmed} onOpen={pickFound} />
            ) : (
              shownId !== null && <PastSessionPage key={shownId} id={shownId} widest={widest} />
            )}
          </div>
        </div>
      </div>
    );
  }

  if (selected !== null && !searching) {
    return (
      <div className="mx-auto w-full max-w-[48rem] p-6">
        <PastSessionPage key={selected} id={selected} widest={false} onBack={() => setSelected(null)} />
      </div>
    );
  }
  return (
    <div className="mx-auto w-full max-w-[48rem] p-6">
      <div className="mb-4 flex flex-wrap items-center gap-3">
        <h1 className="text-[24px] font-bold">Your sessions</h1>
        {all.length > 0 && (
          <>
            <span className="text-[14px] text-muted">{all.length}</span>
            <span className="flex-1" />
            {searchField}
            {daySelect}
          </>
        )}
      </div>
      {searching ? <LibraryResults query={trimmed} onOpen={pickFound} /> : body}
    </div>
  );
}

function SessionCard({ session, current, onOpen }: { session: PastSession; current: boolean; onOpen: () => void }) {
  return (
    <button
      type="button"
      aria-current={current ? true : undefined}
      onClick={onOpen}
      className={cx(
        "flex w-full flex-col gap-0.5 rounded-[12px] border p-3 text-left",
        current ? "border-accent/50 bg-panel" : "border-transparent hover:bg-raise",
        FOCUS_RING,
      )}
    >
      <span className="flex w-full items-center gap-2">
        <span className={cx("h-2 w-2 shrink-0 rounded-full", session.live ? "bg-live" : "bg-line")} />
        <span className="min-w-0 flex-1 truncate text-[14px] font-semibold">{session.live ? "Live now" : formatWhen(session.created_at)}</span>
        <span className="text-[12px] text-muted">{durationText(session.duration_ms)}</span>
      </span>
      <span className="pl-4 text-[12px] text-muted">
        {countText(session.people_count, "person", "people")} · {recordingWords(session).short}
      </span>
    </button>
  );
}
