// The start of a scheduled session: a button that shows the chosen day and time and opens a
// month calendar beside a list of quarter-hours. Days before today and times before the earliest
// start cannot be chosen.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { cx } from "../../controls/cx";
import { useDismiss } from "../../controls/dismiss";
import { FOCUS_RING } from "../../controls/focus";
import { CalendarIcon, ChevronIcon } from "../../controls/icons";
import { formatDay, formatTime, sameDay, startOfDay } from "../../controls/when";
import { earliestStart, firstWeekday, untilText } from "./rules";

const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

export const FIELD = "rounded-[8px] border border-line bg-ink px-3 text-[14px] text-fg placeholder:text-muted focus:border-accent focus:outline-none";

export function DateTimePicker({ value, onChange }: { value: number; onChange: (seconds: number) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const chosen = new Date(value * 1000);

  useDismiss(open, [button, popup], (way) => {
    setOpen(false);
    if (way === "escape") button.current?.focus();
  });

  const pickDay = (day: Date) => {
    let at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), chosen.getHours(), chosen.getMinutes());
    const earliest = earliestStart(day);
    if (at < earliest) at = earliest;
    onChange(seconds(at));
  };
  const pickTime = (at: Date) => {
    onChange(seconds(at));
    setOpen(false);
    button.current?.focus();
  };

  return (
    <div className="relative">
      <button
        ref={button}
        type="button"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={cx(FIELD, "inline-flex h-10 items-center gap-2 hover:border-accent/60", open && "border-accent", FOCUS_RING)}
      >
        <CalendarIcon />
        <span className="font-medium">{formatDay(chosen)}</span>
        <span aria-hidden="true">·</span>
        <span className="font-medium tabular-nums">{formatTime(chosen)}</span>
        <span className="text-[12px] text-muted">{untilText(chosen)}</span>
        <span className={cx("transition", open && "rotate-180")}>
          <ChevronIcon direction="down" size={14} />
        </span>
      </button>
      {open && (
        <div
          ref={popup}
          role="dialog"
          aria-label="Pick a day and a time"
          className="absolute top-full left-0 z-20 mt-1.5 flex rounded-[12px] border border-line bg-panel shadow-xl"
        >
          <MonthCalendar chosen={chosen} onPick={pickDay} />
          <TimeList chosen={chosen} onPick={pickTime} />
        </div>
      )}
    </div>
  );
}

const monthStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), 1);
const sameMonth = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth();

// The 42 days shown for a month: from the last `first` weekday on or before its first day.
export function gridDays(month: Date, first: number): Date[] {
  const start = monthStart(month);
  const back = (start.getDay() - first + 7) % 7;
  return Array.from({ length: 42 }, (_, i) => new Date(start.getFullYear(), start.getMonth(), 1 - back + i));
}

// Where a key moves the focused day; null for keys that do not move it. A day number the target
// month lacks runs over into the month after it, as local calendar arithmetic does.
export function movedDay(day: Date, key: string): Date | null {
  const y = day.getFullYear();
  const m = day.getMonth();
  const d = day.getDate();
  switch (key) {
    case "ArrowLeft":
      return new Date(y, m, d - 1);
    case "ArrowRight":
      return new Date(y, m, d + 1);
    case "ArrowUp":
      return new Date(y, m, d - 7);
    case "ArrowDown":
      return new Date(y, m, d + 7);
    case "PageUp":
      return new Date(y, m - 1, d);
    case "PageDown":
      return new Date(y, m + 1, d);
    default:
      return null;
  }
}

export function MonthCalendar({ chosen, onPick }: { chosen: Date; onPick: (day: Date) => void }) {
  const [focused, setFocused] = useState(() => startOfDay(chosen));
  const [month, setMonth] = useState(() => monthStart(chosen));
  const grid = useRef<HTMLDivElement>(null);
  const moved = useRef(false);
  const headingId = useId();
  const today = startOfDay(new Date());
  const days = gridDays(month, firstWeekday());
  const inGrid = days.some((d) => sameDay(d, focused));
  const tabDay = inGrid ? focused : (days.find((d) => d >= today && sameMonth(d, month)) ?? null);

  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    grid.current?.querySelector<HTMLButtonElement>(`button[data-time="${focused.getTime()}"]`)?.focus();
  }, [focused]);

  const onKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const target = movedDay(focused, e.key);
    if (target === null) return;
    e.preventDefault();
    const day = target < today ? today : target;
    if (!sameMonth(day, month)) setMonth(monthStart(day));
    moved.current = true;
    setFocused(day);
  };
  const pick = (day: Date) => {
    setFocused(day);
    if (!sameMonth(day, month)) setMonth(monthStart(day));
    onPick(day);
  };

  return (
    <div className="p-3">
      <div className="mb-2 flex items-center gap-1">
        <span id={headingId} aria-live="polite" className="flex-1 text-[14px] font-semibold">
          {month.toLocaleDateString(undefined, { month: "long", year: "numeric" })}
        </span>
        <NavButton label="Previous month" direction="left" disabled={sameMonth(month, today)} onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1))} />
        <NavButton label="Next month" direction="right" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1))} />
      </div>
      <div aria-hidden="true" className="grid grid-cols-7 text-center text-[11px] font-semibold text-muted">
        {days.slice(0, 7).map((d) => (
          <span key={d.getTime()}>{d.toLocaleDateString(undefined, { weekday: "short" }).slice(0, 2)}</span>
        ))}
      </div>
      <div ref={grid} role="group" aria-label="Days" className="grid grid-cols-7 gap-0.5">
        {days.map((d) => {
          const past = d < today;
          const isChosen = sameDay(d, chosen);
          const isToday = sameDay(d, today);
          return (
            <button
              key={d.getTime()}
              type="button"
              data-time={d.getTime()}
              aria-label={d.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" })}
              aria-pressed={isChosen}
              disabled={past}
              tabIndex={tabDay !== null && sameDay(d, tabDay) ? 0 : -1}
              onKeyDown={onKey}
              onClick={() => pick(d)}
              className={cx(
                "relative h-9 w-9 rounded-[8px] text-[14px] tabular-nums",
                FOCUS_RING,
                past
                  ? "text-muted/35"
                  : isChosen
                    ? "bg-accent-soft font-semibold text-fg"
                    : cx(sameMonth(d, month) ? "text-fg" : "text-muted/70", "hover:bg-raise"),
                isToday && "font-bold",
              )}
            >
              {d.getDate()}
              {isToday && <span className="absolute bottom-1 left-1/2 h-1 w-1 -translate-x-1/2 rounded-full bg-accent" />}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function NavButton({ label, direction, disabled, onClick }: { label: string; direction: "left" | "right"; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className={cx("inline-flex h-8 w-8 items-center justify-center rounded-[6px] text-muted hover:bg-raise hover:text-fg disabled:opacity-40", FOCUS_RING)}
    >
      <ChevronIcon direction={direction} />
    </button>
  );
}

// The quarter-hours of the chosen day from its earliest start, with the chosen time itself when
// it is not on a quarter-hour.
export function timeChoices(chosen: Date, now: Date = new Date()): Date[] {
  const day = startOfDay(chosen);
  const times = Array.from({ length: 96 }, (_, i) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, i * 15));
  if (chosen.getMinutes() % 15 !== 0 || chosen.getSeconds() !== 0) {
    const exact = new Date(chosen.getFullYear(), chosen.getMonth(), chosen.getDate(), chosen.getHours(), chosen.getMinutes());
    if (!times.some((t) => t.getTime() === exact.getTime())) times.push(exact);
  }
  const earliest = earliestStart(day, now);
  return times.filter((t) => t >= earliest && sameDay(t, day)).sort((a, b) => a.getTime() - b.getTime());
}

export function TimeList({ chosen, onPick }: { chosen: Date; onPick: (at: Date) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const times = timeChoices(chosen);
  const dayKey = startOfDay(chosen).getTime();
  const chosenMinute = Math.floor(chosen.getTime() / 60_000);

  useLayoutEffect(() => {
    const box = list.current;
    const pressed = box?.querySelector<HTMLElement>('[aria-pressed="true"]');
    if (box && pressed) box.scrollTop = pressed.offsetTop - box.clientHeight / 2 + pressed.offsetHeight / 2;
  }, [dayKey]);

  return (
    <div className="flex w-32 flex-col border-l border-line">
      <p className="px-3 pt-3 pb-2 text-[14px] font-semibold">
        {chosen.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" })}
      </p>
      <div ref={list} role="group" aria-label="Times" className="relative flex min-h-0 flex-1 basis-0 flex-col gap-0.5 overflow-y-auto px-2 pb-2 [scrollbar-width:thin]">
        {times.map((t) => {
          const isChosen = Math.floor(t.getTime() / 60_000) === chosenMinute;
          return (
            <button
              key={t.getTime()}
              type="button"
              aria-pressed={isChosen}
              onClick={() => onPick(t)}
              className={cx(
                "h-8 shrink-0 rounded-[8px] text-[14px] tabular-nums",
                FOCUS_RING,
                isChosen ? "bg-accent-soft font-semibold text-fg" : t.getMinutes() === 0 ? "font-medium text-fg hover:bg-raise" : "text-muted hover:bg-raise hover:text-fg",
              )}
            >
              {formatTime(t)}
            </button>
          );
        })}
      </div>
    </div>
  );
}
