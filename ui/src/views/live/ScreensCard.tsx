// The displays of the computer while live: which are streamed, adding and taking them off one at
// a time, and, while credentials are covered, what viewers see of each.
import { useState } from "react";

import type { DisplayId, DisplayInfo } from "../../api/types";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { PreviewPlaceholder } from "../../controls/PreviewPlaceholder";
import { useMirror, usePreviews } from "../../controls/watch";
import { aspectOf } from "../setup/ScreenCard";
import { streamedIdOf } from "./sharing";
import { errorText } from "../state/liveStore";

interface Props {
  displays: DisplayInfo[];
  streamed: DisplayId[];
  // Whether pictures reach the relay: a chosen screen is live only then.
  connected: boolean;
  hiding: boolean;
  onAdd: (id: DisplayId) => Promise<void>;
  onRemove: (id: DisplayId) => Promise<void>;
}

export function ScreensCard({ displays, streamed, connected, hiding, onAdd, onRemove }: Props) {
  const previews = usePreviews();
  const mirror = useMirror(hiding);
  const [changing, setChanging] = useState<{ id: DisplayId; adding: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const k = displays.filter((d) => streamedIdOf(d, streamed) !== undefined).length;

  const click = (d: DisplayInfo) => {
    if (changing) return;
    const sid = streamedIdOf(d, streamed);
    if (sid !== undefined && k <= 1) return;
    setError(null);
    const adding = sid === undefined;
    setChanging({ id: d.id, adding });
    (adding ? onAdd(d.id) : onRemove(sid))
      .catch((e) =>
        setError(adding ? `Couldn't put ${d.name} on the stream: ${errorText(e)}` : `Couldn't take ${d.name} off the stream: ${errorText(e)}`),
      )
      .finally(() => setChanging(null));
  };

  return (
    <Card title="Screens" note={<span className="text-sm text-muted">{connected ? `${k} of ${displays.length} streaming` : `${k} of ${displays.length} waiting for the relay`}</span>}>
      <div className="grid grid-cols-2 gap-3">
        {displays.map((d) => {
          const sid = streamedIdOf(d, streamed);
          const on = sid !== undefined;
          const only = on && k <= 1;
          const picture = (on ? mirror[sid ?? ""] : undefined) ?? (d.id !== null ? previews[d.id] : undefined);
          const busy = changing?.id === d.id;
          const tip = only ? `${d.name} is the only screen streaming` : on ? `Take ${d.name} off the stream` : `Add ${d.name} to the stream`;
          return (
            <button
              key={d.id ?? ""}
              type="button"
              aria-pressed={on}
              aria-label={`${d.name}: ${on ? (connected ? "streaming" : "waiting for the relay") : "not streaming"}`}
              title={tip}
              onClick={() => click(d)}
              className={cx("group flex flex-col gap-1 text-left", FOCUS_RING)}
            >
              <span
                className={cx("relative block w-full overflow-hidden rounded-md border-2", on ? "border-accent" : "border-line group-hover:border-muted")}
                style={{ aspectRatio: aspectOf(d) }}
              >
                <span className={cx("absolute inset-0", !on && "opacity-45 grayscale")}>
                  {picture ? <img src={picture} alt="" className="h-full w-full object-cover" /> : <PreviewPlaceholder />}
                </span>
                {on && (
                  <span
                    className={cx(
                      "absolute top-1 left-1 inline-flex items-center gap-1 rounded-full px-1.5 text-[10px] font-semibold text-white",
                      connected ? "bg-live" : "bg-[#75706a]",
                    )}
                  >
                    <span className="h-1.5 w-1.5 rounded-full bg-white" />
                    {connected ? "LIVE" : "WAITING"}
                  </span>
                )}
                {busy ? (
                  <span className="absolute inset-0 flex items-center justify-center bg-deep/75 text-sm text-deep-fg">
                    {changing.adding ? "Adding\u2026" : "Taking off\u2026"}
                  </span>
                ) : (
                  !changing &&
                  !only && (
                    <span className="absolute inset-0 hidden items-center justify-center bg-deep/75 text-sm text-deep-fg group-hover:flex group-focus-visible:flex">
                      {on ? "Take off stream" : "+ Add to stream"}
                    </span>
                  )
                )}
              </span>
              <span className={cx("truncate text-sm", on ? "font-semibold" : "text-muted")}>{d.name}</span>
            </button>
          );
        })}
      </div>
      {error ? (
        <p className="mt-2 text-sm text-live select-text">{error}</p>
      ) : (
        hiding && Object.keys(mirror).length > 0 && <p className="mt-2 text-sm text-muted">As viewers see them.</p>
      )}
    </Card>
  );
}

export function Card({ title, note, children }: { title: string; note?: React.ReactNode; children: React.ReactNode }) {
  return (
    <section className="rounded-lg border border-line bg-panel p-4">
      <div className="mb-3 flex items-center justify-between gap-2">
        <h3 className="font-semibold">{title}</h3>
        {note}
      </div>
      {children}
    </section>
  );
}
