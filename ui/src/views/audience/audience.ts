// The audience list's rules: filters, sorts, the texts of a person, ages and the rows a virtual
// list builds. Pure, so each rule is tested alone.
import type { RoomPerson } from "../../room/types";

export type AudienceFilter = "all" | "hands" | "speaking" | "mic" | "allowed" | "muted" | "weak";
export type AudienceSort = "activity" | "name" | "newest" | "connection";

export const FILTERS: { key: AudienceFilter; label: string }[] = [
  { key: "all", label: "Everyone" },
  { key: "hands", label: "Hands up" },
  { key: "speaking", label: "Speaking" },
  { key: "mic", label: "Mic on" },
  { key: "allowed", label: "Can talk" },
  { key: "muted", label: "Muted" },
  { key: "weak", label: "Weak connection" },
];

export const SORTS: { key: AudienceSort; label: string }[] = [
  { key: "activity", label: "Speaking first" },
  { key: "name", label: "Name" },
  { key: "newest", label: "Newest" },
  { key: "connection", label: "Weakest connection" },
];

export function passes(filter: AudienceFilter, p: RoomPerson, speaking: ReadonlySet<string>): boolean {
  switch (filter) {
    case "all":
      return true;
    case "hands":
      return p.hand !== null;
    case "speaking":
      return speaking.has(p.id);
    case "mic":
      return p.mic && !p.muted;
    case "allowed":
      return p.allowed;
    case "muted":
      return p.muted;
    case "weak":
      return p.level !== null && p.level <= 2;
  }
}

export function activityClass(p: RoomPerson, speaking: ReadonlySet<string>): number {
  if (speaking.has(p.id)) return 0;
  if (p.hand !== null) return 1;
  if (p.muted) return 5;
  if (p.mic) return 2;
  if (p.allowed) return 3;
  return 4;
}

const byName = (a: RoomPerson, b: RoomPerson) => a.name.localeCompare(b.name);

export function comparator(sort: AudienceSort, speaking: ReadonlySet<string>): (a: RoomPerson, b: RoomPerson) => number {
  switch (sort) {
    case "activity":
      return (a, b) => activityClass(a, speaking) - activityClass(b, speaking) || (a.hand ?? 0) - (b.hand ?? 0) || byName(a, b);
    case "name":
      return byName;
    case "newest":
      return (a, b) => b.joinedAt - a.joinedAt;
    case "connection":
      return (a, b) => (a.level ?? 5) - (b.level ?? 5) || byName(a, b);
  }
}

// The people who pass the filter and the search, sorted; a stable sort keeps the room's order
// for people who compare equal.
export function listPeople(people: readonly RoomPerson[], filter: AudienceFilter, query: string, sort: AudienceSort, speaking: ReadonlySet<string>): RoomPerson[] {
  const q = query.trim().toLowerCase();
  return people.filter((p) => passes(filter, p, speaking) && (q === "" || p.name.toLowerCase().includes(q))).sort(comparator(sort, speaking));
}

export function initials(name: string): string {
  const pieces = name.split(/\s+/).filter((s) => s !== "");
  const out = pieces
    .slice(0, 2)
    .map((s) => Array.from(s)[0].toUpperCase())
    .join("");
  return out === "" ? "?" : out;
}

export function voiceState(p: RoomPerson): string {
  if (p.muted && p.silent) return "muted by you: voice and messages";
  if (p.muted) return "voice muted by you";
  if (p.silent) return "messages muted by you";
  return p.mic ? "mic on" : "mic off";
}

export function muteLabel(p: RoomPerson): string {
  if (p.muted && p.silent) return `${p.name}: voice and messages muted`;
  if (p.muted) return `${p.name}: voice muted`;
  if (p.silent) return `${p.name}: messages muted`;
  return `Mute ${p.name}`;
}

export function ageText(then: number, now: number): string {
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 5) return "now";
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export const ROW = 52;
export const OVERSCAN = 6;

export function visibleRows(n: number, offset: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(offset / ROW) - OVERSCAN);
  const last = Math.min(n, Math.ceil((offset + height) / ROW) + OVERSCAN);
  return [first, last];
}

export const SPEAKING_FOR_MS = 3000;

// Viewers heard in the last 3 s, from the `speaking` lists of the samples.
export class RecentSpeakers {
  private heard = new Map<string, number>();

  stamp(ids: readonly string[], now: number): void {
    for (const id of ids) this.heard.set(id, now);
  }

  current(now: number): Set<string> {
    for (const [id, at] of this.heard) if (now - at >= SPEAKING_FOR_MS) this.heard.delete(id);
    return new Set(this.heard.keys());
  }
}
