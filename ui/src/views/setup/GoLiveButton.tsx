// The go-live button; with upcoming scheduled sessions it opens a menu to start one of them.
import { useRef, useState } from "react";

import type { ScheduledSession } from "../../api/types";
import { cx } from "../../controls/cx";
import { useDismiss } from "../../controls/dismiss";
import { FOCUS_RING } from "../../controls/focus";
import { ChevronIcon } from "../../controls/icons";
import { formatWhen } from "../../controls/when";

export function goLiveLabel(starting: boolean, n: number): string {
  if (starting) return "Getting ready\u2026";
  return n > 1 ? `Go live with ${n} screens` : "Go live";
}

interface Props {
  count: number;
  disabled: boolean;
  starting: boolean;
  upcoming: ScheduledSession[];
  onGoLive: () => void;
  onScheduled: (s: ScheduledSession) => void;
}

const BUTTON = cx(
  "inline-flex h-10 items-center gap-2 rounded-[6px] bg-accent px-4 font-medium text-on-accent hover:bg-accent-hover",
  "disabled:cursor-default disabled:bg-raise disabled:text-muted",
  FOCUS_RING,
);

export function GoLiveButton({ count, disabled, starting, upcoming, onGoLive, onScheduled }: Props) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => setOpen(false));

  const label = goLiveLabel(starting, count);
  if (upcoming.length === 0) {
    return (
      <button type="button" className={BUTTON} disabled={disabled} onClick={onGoLive}>
        {label}
      </button>
    );
  }
  const choose = (run: () => void) => {
    setOpen(false);
    run();
  };
  return (
    <div ref={box} className="relative">
      <button type="button" className={BUTTON} disabled={disabled} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
        <span className={cx("transition-transform", open && "rotate-180")}>
          <ChevronIcon direction="up" size={14} />
        </span>
      </button>
      {open && (
        <div role="menu" className="absolute right-0 bottom-full mb-2 w-80 rounded-lg border border-line bg-panel p-1 shadow-lg">
          <p className="px-3 pt-2 pb-1 text-xs font-semibold tracking-widest text-muted uppercase">Start a scheduled session</p>
          <div className="max-h-72 overflow-y-auto">
            {upcoming.map((s) => (
              <button
                key={s.id}
                type="button"
                role="menuitem"
                onClick={() => choose(() => onScheduled(s))}
                className={cx("flex w-full flex-col rounded-md px-3 py-2 text-left hover:bg-raise", FOCUS_RING)}
              >
                <span className="truncate font-medium">{s.title || "Untitled session"}</span>
                <span className="text-sm text-muted">{formatWhen(s.scheduled_for)}</span>
              </button>
            ))}
          </div>
          <button
            type="button"
            role="menuitem"
            onClick={() => choose(onGoLive)}
            className={cx("flex w-full items-center gap-2 rounded-md border-t border-line px-3 py-2 text-left font-medium hover:bg-raise", FOCUS_RING)}
          >
            <span className="h-2 w-2 rounded-full bg-live" />
            Go live now, with a new link
          </button>
        </div>
      )}
    </div>
  );
}
