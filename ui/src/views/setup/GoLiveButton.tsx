// The go-live button; with upcoming scheduled sessions it opens a menu to start one of them.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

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

// The items' ring is drawn inside them: the scrolling list would cut off one drawn outside.
const INSET_RING = "focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-accent";

export function GoLiveButton({ count, disabled, starting, upcoming, onGoLive, onScheduled }: Props) {
  const [open, setOpen] = useState(false);
  // Opened by a key: the first item takes the focus, as in any menu.
  const [byKey, setByKey] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], (way) => {
    setOpen(false);
    // After Escape the focus goes back to the button, where it shows.
    if (way === "escape") opener.current?.focus();
  });
  useEffect(() => {
    if (open && byKey) menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open, byKey]);
  // While open the menu takes the keys wherever the focus is (a click on the button need not
  // focus it): up and down move through the items, round at the ends; Home and End go to the
  // first and last; Tab closes it with the focus on the button, as a menu does.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Tab") {
        e.preventDefault();
        setOpen(false);
        opener.current?.focus();
        return;
      }
      const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = { ArrowDown: at + 1, ArrowUp: at < 0 ? items.length - 1 : at - 1, Home: 0, End: items.length - 1 }[e.key];
      if (next === undefined || items.length === 0) return;
      e.preventDefault();
      items[(next + items.length) % items.length].focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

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
  const openerKey = (e: KeyboardEvent) => {
    // An open menu takes its keys itself.
    if (open && e.key !== "Enter" && e.key !== " ") return;
    if (e.key !== "Enter" && e.key !== " " && e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    setByKey(true);
    setOpen(true);
  };
  return (
    <div ref={box} className="relative">
      <button
        ref={opener}
        type="button"
        className={BUTTON}
        disabled={disabled}
        aria-haspopup="menu"
        aria-expanded={open}
        onKeyDown={openerKey}
        onClick={() => {
          setByKey(false);
          setOpen(!open);
        }}
      >
        {label}
        <span className={cx("transition-transform", open && "rotate-180")}>
          <ChevronIcon direction="up" size={14} />
        </span>
      </button>
      {open && (
        <div ref={menu} role="menu" className="absolute right-0 bottom-full mb-2 w-80 rounded-lg border border-line bg-panel p-1 shadow-lg">
          <p className="px-3 pt-2 pb-1 text-xs font-semibold tracking-widest text-muted uppercase">Start a scheduled session</p>
          <div className="max-h-72 overflow-y-auto">
            {upcoming.map((s) => (
              <button
                key={s.id}
                type="button"
                role="menuitem"
                onClick={() => choose(() => onScheduled(s))}
                className={cx("flex w-full flex-col rounded-md px-3 py-2 text-left hover:bg-raise", INSET_RING)}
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
            className={cx("flex w-full items-center gap-2 rounded-md border-t border-line px-3 py-2 text-left font-medium hover:bg-raise", INSET_RING)}
          >
            <span className="h-2 w-2 rounded-full bg-live" />
            Go live now, with a new link
          </button>
        </div>
      )}
    </div>
  );
}
