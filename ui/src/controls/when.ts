// Day and time wording: a relative day word near today, the weekday within a week, a date
// beyond that, and the clock time, all in the person's own locale and time zone.

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

// Counted by calendar date, so days of 23 or 25 hours still move by one day.
export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatTime(d: Date): string {
  return d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

export function formatDay(d: Date, now: Date = new Date()): string {
  const today = startOfDay(now);
  if (sameDay(d, today)) return "Today";
  if (sameDay(d, addDays(today, -1))) return "Yesterday";
  if (sameDay(d, addDays(today, 1))) return "Tomorrow";
  const n = Math.round((startOfDay(d).getTime() - today.getTime()) / 86_400_000);
  if (Math.abs(n) < 7) return d.toLocaleDateString(undefined, { weekday: "long" });
  return d.toLocaleDateString(undefined, {
    day: "numeric",
    month: "long",
    year: d.getFullYear() !== today.getFullYear() ? "numeric" : undefined,
  });
}

export function formatWhen(seconds: number, now: Date = new Date()): string {
  const d = new Date(seconds * 1000);
  return `${formatDay(d, now)} at ${formatTime(d)}`;
}

const INLINE: Record<string, string> = { Today: "today", Yesterday: "yesterday", Tomorrow: "tomorrow" };

export function formatWhenInline(seconds: number, now: Date = new Date()): string {
  const text = formatWhen(seconds, now);
  for (const [word, lower] of Object.entries(INLINE)) {
    if (text.startsWith(word)) return lower + text.slice(word.length);
  }
  return text;
}
