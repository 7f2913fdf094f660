// The detail of one past session: how long it ran, who came, its replay and link, the texts
// viewers copied, the shared files, the recorded screens, the people and the chat.
import { useEffect, useState, type ReactNode } from "react";

import { api } from "../../api";
import type { SessionCopy, SessionDetail, SessionMessage, SessionPerson } from "../../api/types";
import { Button } from "../../controls/Button";
import { useCopied } from "../../controls/copy";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { ChevronIcon } from "../../controls/icons";
import { useOpenPage } from "../../controls/openPage";
import { formatWhen } from "../../controls/when";
import { errorText } from "../state/liveStore";
import { countText, durationText, offsetText, recordingWords, screenLabel, sizeText } from "./words";

export function PastSessionPage({ id, widest, onBack }: { id: string; widest: boolean; onBack?: () => void }) {
  const [detail, setDetail] = useState<SessionDetail | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The parent keys this page by the id, so each id starts with nothing shown.
  useEffect(() => {
    let current = true;
    api.session_detail({ id }).then(
      (d) => current && setDetail(d),
      (e) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [id]);

  return (
    <div className="flex flex-col gap-4">
      {onBack && (
        <button type="button" onClick={onBack} className={cx("inline-flex items-center gap-1 self-start text-[12px] font-semibold text-muted hover:text-fg", FOCUS_RING)}>
          <ChevronIcon direction="left" size={14} />
          All sessions
        </button>
      )}
      {error !== null ? (
        <p className="text-[14px] break-words text-live select-text">{error}</p>
      ) : detail === null ? (
        <p className="text-[14px] text-muted">Looking…</p>
      ) : (
        <>
          <Summary detail={detail} />
          <div className={cx("grid gap-4", widest && "grid-cols-2 gap-0 divide-x divide-line")}>
            <div className={cx("flex min-w-0 flex-col gap-4", widest && "pr-4")}>
              <DetailSection title="Most copied" count={detail.copied.length}>
                {detail.copied.length === 0 ? <p className="text-[14px] text-muted">Nothing was copied.</p> : <CopiedList copies={detail.copied} />}
              </DetailSection>
              {detail.files.length > 0 && (
                <DetailSection title="Files you shared" count={detail.files.length}>
                  <ul className="flex flex-col gap-1">
                    {detail.files.map((f) => (
                      <li key={f.id} className="flex items-center gap-3 text-[14px]">
                        <span className="min-w-0 flex-1 truncate">{f.name}</span>
                        <span className="text-[12px] text-muted">{sizeText(f.size)}</span>
                        <span className="text-[12px] text-muted">{countText(f.downloads, "download", "downloads")}</span>
                        {f.status === "expired" && <span className="text-[12px] text-warn">expired</span>}
                      </li>
                    ))}
                  </ul>
                </DetailSection>
              )}
              {detail.recordings.length > 0 && (
                <DetailSection title="Recorded screens">
                  <ul className="flex flex-col gap-1">
                    {detail.recordings.map((r, i) => (
                      <li key={i} className="flex items-center gap-3 text-[14px]">
                        <span className="min-w-0 flex-1 truncate">{r.name ?? screenLabel(r.broadcast)}</span>
                        {r.duration_ms !== null && <span className="text-[12px] text-muted">{durationText(r.duration_ms)}</span>}
                        {r.size !== null && <span className="text-[12px] text-muted">{sizeText(r.size)}</span>}
                        {r.status !== "ready" && <span className="text-[12px] text-warn">{r.status}</span>}
                      </li>
                    ))}
                  </ul>
                </DetailSection>
              )}
            </div>
            <div className={cx("flex min-w-0 flex-col gap-4", widest && "pl-4")}>
              <DetailSection title="People" count={detail.people_count}>
                {detail.people.length === 0 ? (
                  <p className="text-[14px] text-muted">Nobody joined this one.</p>
                ) : (
                  <PeopleList people={detail.people} started={detail.created_at} />
                )}
              </DetailSection>
              <DetailSection title="Chat">
                <Chat detail={detail} />
              </DetailSection>
            </div>
          </div>
        </>
      )}
    </div>
  );
}

// A replay that is or will be at the session's link; otherwise the page has none to offer.
const HAS_REPLAY = new Set(["recording", "processing", "ready"]);

function Summary({ detail }: { detail: SessionDetail }) {
  const [copied, copy] = useCopied(1500);
  const [failure, open] = useOpenPage();
  const words = recordingWords(detail);
  const screens = new Set(detail.recordings.map((r) => r.broadcast)).size;
  return (
    <section className="flex flex-col gap-4 rounded-[12px] border border-line bg-panel p-5">
      <div className="flex items-center gap-3">
        <h2 className="text-[18px] font-bold">{detail.live ? "Live now" : formatWhen(detail.created_at)}</h2>
        {detail.live && (
          <span className="inline-flex items-center gap-1.5 rounded-full bg-live-soft px-2 py-0.5 text-[12px] font-semibold text-live">
            <span className="h-1.5 w-1.5 rounded-full bg-live" />
            Streaming
          </span>
        )}
      </div>
      <div className="grid grid-cols-3 gap-4">
        <DetailStat label="Ran for" value={durationText(detail.duration_ms)} />
        <DetailStat label="People" value={String(detail.people_count)} />
        <DetailStat label="Screens" value={screens > 0 ? String(screens) : "\u2013"} />
      </div>
      <p className={cx("text-[14px]", words.colour)}>{words.long}</p>
      <div className="flex items-center gap-2">
        <span className="w-12 shrink-0 text-[12px] text-muted">Link</span>
        <span title={detail.watch_url} className="min-w-0 flex-1 truncate font-mono text-[14px] select-text">
          {detail.watch_url}
        </span>
      </div>
      <div className="flex gap-2">
        <Button onClick={() => open(detail.host_url !== "" ? detail.host_url : detail.watch_url)}>
          {detail.live ? "Open the session" : HAS_REPLAY.has(detail.recording) ? "Open the replay" : "Open the session page"}
        </Button>
        <Button tone="quiet" onClick={() => void copy(detail.watch_url)}>
          {copied ? "Link copied" : "Copy link"}
        </Button>
      </div>
      {failure && (
        <p role="alert" className="text-[14px] text-live">
          {failure}
        </p>
      )}
    </section>
  );
}

function DetailStat({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <p className="text-[12px] text-muted">{label}</p>
      <p className="truncate text-[14px] font-semibold">{value}</p>
    </div>
  );
}

function DetailSection({ title, count, children }: { title: string; count?: number; children: ReactNode }) {
  return (
    <section className="rounded-[12px] border border-line bg-panel">
      <h3 className="border-b border-line px-4 py-2 text-[14px] font-semibold">
        {title}
        {count !== undefined && count > 0 && <span className="font-normal text-muted"> {count}</span>}
      </h3>
      <div className="p-4">{children}</div>
    </section>
  );
}

function FilterField({ value, onChange, placeholder }: { value: string; onChange: (v: string) => void; placeholder: string }) {
  return (
    <input
      type="search"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      placeholder={placeholder}
      aria-label={placeholder}
      spellCheck={false}
      className="mb-2 h-8 w-full rounded-md border border-line bg-ink px-2 text-[14px] placeholder:text-muted focus:border-accent focus:outline-none"
    />
  );
}

const matches = (text: string, filter: string) => {
  const q = filter.trim().toLowerCase();
  return q === "" || text.toLowerCase().includes(q);
};

export function copyLabel(c: SessionCopy): string {
  if (c.live && c.replay) return "LIVE · REPLAY";
  return c.live ? "LIVE" : "REPLAY";
}

function CopiedList({ copies }: { copies: SessionCopy[] }) {
  const [filter, setFilter] = useState("");
  const top = Math.max(...copies.map((c) => c.count), 0);
  const shown = copies.filter((c) => matches(c.quote, filter));
  return (
    <>
      <FilterField value={filter} onChange={setFilter} placeholder="Search what was copied" />
      {shown.length === 0 ? (
        <p className="text-[14px] text-muted">No matches.</p>
      ) : (
        <ul className="flex max-h-[22rem] flex-col gap-1 overflow-y-auto">
          {shown.map((c, i) => (
            <li key={i} className="relative flex items-center gap-2 px-2 py-1">
              <span aria-hidden="true" className="absolute inset-y-0 left-0 rounded bg-accent-soft" style={{ width: `${top > 0 ? (c.count / top) * 100 : 0}%` }} />
              <span title={c.quote} className="relative min-w-0 flex-1 truncate font-mono text-[12px] select-text">
                {c.quote}
              </span>
              <span className="relative text-[10px] font-semibold text-muted">{copyLabel(c)}</span>
              <span className="relative text-right text-[14px] font-semibold">{`\u00d7${c.count}`}</span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function PeopleList({ people, started }: { people: SessionPerson[]; started: number }) {
  const [filter, setFilter] = useState("");
  const shown = people.filter((p) => matches(p.name, filter));
  return (
    <>
      <FilterField value={filter} onChange={setFilter} placeholder={`Search ${countText(people.length, "person", "people")}`} />
      {shown.length === 0 ? (
        <p className="text-[14px] text-muted">No one by that name.</p>
      ) : (
        <ul className="flex max-h-[18rem] flex-col gap-1 overflow-y-auto">
          {shown.map((p) => (
            <li key={p.id} className="flex items-center gap-2 text-[14px]">
              <span className="min-w-0 flex-1 truncate">{p.name}</span>
              {p.host && <span className="text-[10px] font-semibold text-muted">HOST</span>}
              <span className="text-[12px] text-muted">joined {offsetText(p.joined_at - started)}</span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

// Pinned messages first, then each group oldest first.
export function chatOrder(messages: SessionMessage[]): SessionMessage[] {
  return [...messages].sort((a, b) => Number(b.pinned) - Number(a.pinned) || a.created_at - b.created_at);
}

function Chat({ detail }: { detail: SessionDetail }) {
  if (detail.messages.length === 0) {
    return <p className="text-[14px] text-muted">{detail.chat_off ? "The chat was off for this session." : "No messages."}</p>;
  }
  return (
    <ul className="flex max-h-[28rem] flex-col gap-3 overflow-y-auto">
      {chatOrder(detail.messages).map((m) => (
        <li key={m.id}>
          <p className="flex items-baseline gap-2">
            <span className="text-[14px] font-semibold">{m.name}</span>
            {m.host && <span className="text-[10px] font-semibold text-muted">HOST</span>}
            {m.pinned && <span className="text-[10px] font-semibold text-accent">PINNED</span>}
            {m.t !== null && <span className="text-[12px] text-muted">{offsetText(m.t)}</span>}
          </p>
          {m.quote !== null && (
            <p className="border-l-2 border-accent-soft pl-2 text-[12px] text-muted italic">{`\u201c${m.quote}\u201d`}</p>
          )}
          <p className="text-[14px] break-words select-text">{m.body}</p>
        </li>
      ))}
    </ul>
  );
}
