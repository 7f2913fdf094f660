// The hits of a search through the words on the person's screens: one card per found session,
// one button per line that opens the replay at that moment. The search waits for a pause in the
// typing; an answer for a query that changed meanwhile is dropped.
import { useEffect, useState } from "react";

import { api } from "../../api";
import type { FoundSession } from "../../api/types";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { useMedia } from "../../controls/media";
import { useOpenPage } from "../../controls/openPage";
import { formatWhen } from "../../controls/when";
import { errorText } from "../state/liveStore";
import { clockText, countText, highlightParts, replayLink } from "./words";

export const SEARCH_PAUSE_MS = 300;

export function LibraryResults({ query, onOpen }: { query: string; onOpen: (id: string) => void }) {
  const [found, setFound] = useState<FoundSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const roomy = useMedia("(min-width: 640px)");
  const [openFailure, openPage] = useOpenPage();

  useEffect(() => {
    let current = true;
    setError(null);
    const timer = setTimeout(() => {
      api.search_library({ query }).then(
        (list) => {
          if (!current) return;
          setFound(list);
          setError(null);
        },
        (e) => current && setError(errorText(e)),
      );
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  if (error !== null) return <p className="text-[14px] break-words text-live select-text">{error}</p>;
  if (found === null) return <p className="text-[14px] text-muted">Searching…</p>;
  if (found.length === 0) {
    return (
      <div className="rounded-[12px] border border-dashed border-line p-6 text-center text-[14px]">
        <p className="font-semibold break-words">{`\u201c${query}\u201d wasn't on any of your screens.`}</p>
        <p className="text-muted">Search covers the words on screen in sessions with a replay, for as long as the replay is kept.</p>
      </div>
    );
  }
  return (
    <>
      {openFailure && (
        <p role="alert" className="text-[14px] break-words text-live select-text">
          {openFailure}
        </p>
      )}
      <ol className="flex flex-col gap-3">
        {found.map((s) => (
          <li key={s.id} className="rounded-[12px] border border-line bg-panel">
            <button type="button" onClick={() => onOpen(s.id)} className={cx("flex w-full items-baseline gap-2 border-b border-line px-3 py-2 text-left", FOCUS_RING)}>
              <span className="text-[14px] font-semibold">{formatWhen(s.created_at)}</span>
              <span className="text-[12px] text-muted">{countText(s.count, "line", "lines")}</span>
            </button>
            <ul>
              {s.lines.map((line, i) => (
                <li key={i}>
                  <button
                    type="button"
                    title="Open the replay at this moment"
                    onClick={() => openPage(replayLink(s.watch_url, line))}
                    className={cx("flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-raise", FOCUS_RING)}
                  >
                    <span className="w-12 shrink-0 text-[12px] text-muted tabular-nums">{clockText(line.t)}</span>
                    <span className="min-w-0 flex-1 truncate text-[14px]">
                      {highlightParts(line.line, query).map((p, j) =>
                        p.marked ? (
                          <mark key={j} className="bg-mark text-on-mark">
                            {p.text}
                          </mark>
                        ) : (
                          p.text
                        ),
                      )}
                    </span>
                    {roomy && <span className="shrink-0 text-[12px] text-muted">{line.screen}</span>}
                  </button>
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ol>
    </>
  );
}
