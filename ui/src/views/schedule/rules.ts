// The rules of the Scheduled tab that do not draw anything: which list of who is coming a
// session opens at, the earliest start the form offers, the wording of "how long until", how
// typed addresses are split and checked, and the plan the form hands over.
import type { Invited, Plan, ScheduledSession } from "../../api/types";
import { sameDay, startOfDay } from "../../controls/when";

export type ComingTab = "waiting" | "invited" | "subscribed";

export function hereCount(s: ScheduledSession): number {
  return s.waiting.filter((w) => w.here).length;
}

export function defaultTab(s: ScheduledSession): ComingTab {
  if (s.waiting.length > 0) return "waiting";
  if (s.invited.length === 0 && s.subscribers.length > 0) return "subscribed";
  return "invited";
}

export function isMoved(s: ScheduledSession): boolean {
  return s.first_scheduled_for !== s.scheduled_for;
}

export function waitingRoomLink(s: ScheduledSession): string {
  return s.host_url !== "" ? s.host_url : s.invite_url;
}

// The next whole hour after now, in whole seconds (14:00:00 exactly gives 15:00).
export function nextWholeHour(now: Date = new Date()): number {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1);
  return Math.floor(d.getTime() / 1000);
}

// The earliest start offered on a day: its midnight, or for today the next quarter-hour strictly
// after the current one (from 23:45 on that is tomorrow's midnight).
export function earliestStart(day: Date, now: Date = new Date()): Date {
  if (!sameDay(day, now)) return startOfDay(day);
  const m = now.getHours() * 60 + now.getMinutes();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, Math.floor(m / 15 + 1) * 15);
}

interface WeekInfo {
  firstDay: number;
}

// 0 = Sunday … 6 = Saturday, from the locale's week information; Monday where it is unknown.
export function firstWeekday(language: string = navigator.language): number {
  try {
    const locale = new Intl.Locale(language) as Intl.Locale & { getWeekInfo?: () => WeekInfo; weekInfo?: WeekInfo };
    const info = locale.getWeekInfo?.() ?? locale.weekInfo;
    if (info && Number.isInteger(info.firstDay)) return info.firstDay % 7;
  } catch {
    // An unknown language tag: the default below.
  }
  return 1;
}

// How long until a start, in the locale's relative phrases ("in 45 minutes", "tomorrow").
export function untilText(date: Date, now: Date = new Date()): string {
  const m = Math.round((date.getTime() - now.getTime()) / 60_000);
  if (m < 1) return "now";
  const rtf = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  if (m < 60) return rtf.format(m, "minute");
  if (m < 2160) return rtf.format(Math.round(m / 60), "hour");
  const days = Math.round((startOfDay(date).getTime() - startOfDay(now).getTime()) / 86_400_000);
  return rtf.format(days, "day");
}

// Pieces cut at white space, commas and semicolons; each distinct piece once (letter case counts).
export function splitAddresses(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[\s,;]+/)) {
    const piece = raw.trim();
    if (piece !== "" && !out.includes(piece)) out.push(piece);
  }
  return out;
}

// A name, "@", and a domain holding a dot that is neither its first nor its last character.
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

export const notAnAddress = (piece: string) => `\u201c${piece}\u201d doesn't look like an email address.`;

export interface Taken {
  added: string[];
  rest: string;
  message: string | null;
}

// Takes typed or pasted text into the new addresses: valid pieces lower-cased and added once,
// known ones counted as repeats, the others left standing in the field with a message.
export function takeAddresses(text: string, fresh: string[], earlier: Invited[]): Taken | null {
  const pieces = splitAddresses(text);
  if (pieces.length === 0) return null;
  const known = new Set([...fresh, ...earlier.map((i) => i.email)].map((a) => a.toLowerCase()));
  const added: string[] = [];
  const rejected: string[] = [];
  let repeats = 0;
  for (const piece of pieces) {
    if (!looksLikeEmail(piece)) {
      rejected.push(piece);
      continue;
    }
    const address = piece.toLowerCase();
    if (known.has(address) || added.includes(address)) repeats += 1;
    else added.push(address);
  }
  let message: string | null = null;
  if (rejected.length === 1) message = notAnAddress(rejected[0]);
  else if (rejected.length > 1) message = `${rejected.length} of those don't look like an email address.`;
  else if (repeats > 0 && added.length === 0) message = "Already on the list.";
  return { added, rest: rejected.join(", "), message };
}

export interface FormValues {
  title: string;
  about: string;
  start: number;
  fresh: string[];
  addressText: string;
  listed: boolean;
  keepTaking: boolean;
  anyone: boolean;
}

export function timeZoneName(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

// The plan the form hands over; the choices under Public count only while Public is chosen.
export function buildPlan(v: FormValues, timeZone: string | null = timeZoneName()): Plan {
  const trimmed = (t: string) => (t.trim() === "" ? null : t.trim());
  const invite: string[] = [];
  for (const a of [...v.fresh, ...splitAddresses(v.addressText).map((p) => p.toLowerCase())]) {
    if (!invite.includes(a)) invite.push(a);
  }
  return {
    title: trimmed(v.title),
    about: trimmed(v.about),
    at: v.start,
    invite,
    listed: v.listed,
    requests_while_live: v.listed && v.keepTaking,
    open: v.listed && v.anyone,
    time_zone: timeZone,
  };
}
