// The wording of the Sessions tab: durations, offsets, clock positions, sizes, replay states,
// screen names and counts; the day filter's keys and choices; the matches of a search within a
// line; and the replay link of a hit.
import { formatDay } from "../../controls/when";

export interface RecordingWords {
  short: string;
  long: string;
  colour: string;
}

const RECORDING: Record<string, RecordingWords> = {
  off: { short: "Not recorded", long: "Not recorded.", colour: "text-muted" },
  recording: { short: "Recording", long: "Recording.", colour: "text-muted" },
  processing: { short: "Preparing", long: "Preparing the replay\u2026", colour: "text-warn" },
  ready: { short: "Replay ready", long: "Replay ready.", colour: "text-good" },
  expired: { short: "Replay gone", long: "Replay expired.", colour: "text-muted" },
};
const NO_REPLAY: RecordingWords = { short: "No replay", long: "Not recorded.", colour: "text-muted" };

// With `media_expires_at` (a detail) a ready replay also says until when it is kept.
export function recordingWords(record: { recording: string; media_expires_at?: number }): RecordingWords {
  const words = Object.hasOwn(RECORDING, record.recording) ? RECORDING[record.recording] : NO_REPLAY;
  if (record.recording === "ready" && record.media_expires_at !== undefined) {
    return { ...words, long: `${words.long} Available until ${keptUntilText(record.media_expires_at)}.` };
  }
  return words;
}

// Math.round rounds halves up, as the wording wants.
export function durationText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} sec`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function offsetText(seconds: number): string {
  const t = Math.max(0, Math.round(seconds));
  return `${Math.floor(t / 60)}:${two(t % 60)}`;
}

export function clockText(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(t % 60)}` : `${m}:${two(t % 60)}`;
}

export function sizeText(bytes: number): string {
  const m = bytes / 1_000_000;
  return m >= 1000 ? `${(m / 1000).toFixed(1)} GB` : `${Math.round(m)} MB`;
}

export function screenLabel(broadcast: string): string {
  const digits = /^screen-(\d+)\./.exec(broadcast);
  return `Screen ${digits ? digits[1] : "1"}`;
}

export function countText(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function dayKey(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Distinct days, newest first, each labelled by the day word of a session on it.
export function dayChoices(sessions: { created_at: number }[], now: Date = new Date()): { value: string; label: string }[] {
  const out: { value: string; label: string }[] = [];
  for (const s of [...sessions].sort((a, b) => b.created_at - a.created_at)) {
    const value = dayKey(s.created_at);
    if (!out.some((c) => c.value === value)) out.push({ value, label: formatDay(new Date(s.created_at * 1000), now) });
  }
  return out;
}

export function keptUntilText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" });
}

// The text cut into plain and marked parts: every match of the query (white space runs counted as
// one space, letter case ignored), from the start, matches not overlapping. The parts are text
// only; the view wraps the marked ones in <mark> elements.
export function highlightParts(text: string, query: string): { text: string; marked: boolean }[] {
  const q = query.toLowerCase().replace(/\s+/g, " ");
  if (q === "") return [{ text, marked: false }];
  const lower = text.toLowerCase();
  const parts: { text: string; marked: boolean }[] = [];
  let from = 0;
  for (;;) {
    const at = lower.indexOf(q, from);
    if (at < 0) break;
    if (at > from) parts.push({ text: text.slice(from, at), marked: false });
    parts.push({ text: text.slice(at, at + q.length), marked: true });
    from = at + q.length;
  }
  if (from < text.length || parts.length === 0) parts.push({ text: text.slice(from), marked: false });
  return parts;
}

// The watch link opened at a hit: `t` in whole seconds and `screen` naming the recording (or the
// broadcast when the recording has no id); other parameters and the fragment stay.
export function replayLink(watchUrl: string, line: { t: number; recording: string; broadcast: string }): string {
  const url = new URL(watchUrl);
  url.searchParams.set("t", String(Math.max(0, Math.floor(line.t))));
  url.searchParams.set("screen", line.recording !== "" ? line.recording : line.broadcast);
  return url.toString();
}
