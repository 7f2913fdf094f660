// Room messages are outside input: each is checked for the shape its handling needs before it
// is applied, and one that fails is dropped. Pointers that are not finite are dropped, others
// clamped to the screen; names on pointers are cut like names on reactions; a reaction is one
// emoji.
import type { ChatMessage, Counts, JoinRequest, RoomMessage, RoomPerson } from "./types";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNumOrNull = (v: unknown): v is number | null => v === null || isNum(v);
const isTextOrNull = (v: unknown): v is string | null => v === null || isText(v);

// A list whose every item passes; anything else fails the whole message.
function listOf<T>(v: unknown, item: (x: unknown) => T | null): T[] | null {
  if (!Array.isArray(v)) return null;
  const out: T[] = [];
  for (const x of v) {
    const checked = item(x);
    if (checked === null) return null;
    out.push(checked);
  }
  return out;
}

// The longest name a label shows whole; longer ones keep 21 characters and an ellipsis.
export const LABEL_MAX = 22;

export function cutLabel(name: string): string {
  const chars = Array.from(name);
  return chars.length > LABEL_MAX ? `${chars.slice(0, LABEL_MAX - 1).join("")}\u2026` : name;
}

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

// One grapheme of at most 16 UTF-16 code units.
export function isOneEmoji(text: string): boolean {
  if (text.length === 0 || text.length > 16) return false;
  if (!segmenter) return Array.from(text).length === 1;
  return Array.from(segmenter.segment(text)).length === 1;
}

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function person(v: unknown): RoomPerson | null {
  if (!isObj(v)) return null;
  const { id, name, host, joinedAt, level, mic, muted, silent, allowed, hand } = v;
  if (!isText(id) || !isText(name) || !isNum(joinedAt) || !isNumOrNull(hand ?? null)) return null;
  const lvl = level ?? null;
  if (lvl !== null && !(isNum(lvl) && Number.isInteger(lvl) && lvl >= 0 && lvl <= 4)) return null;
  return {
    id,
    name,
    host: host === true,
    joinedAt,
    level: lvl as RoomPerson["level"],
    mic: mic === true,
    muted: muted === true,
    silent: silent === true,
    allowed: allowed === true,
    hand: (hand ?? null) as number | null,
  };
}

function chatMessage(v: unknown): ChatMessage | null {
  if (!isObj(v)) return null;
  const { id, name, body, host, pinned, quote, broadcast, created_at } = v;
  if (!isText(id) || !isText(name) || !isText(body) || !isNum(created_at) || !isTextOrNull(quote ?? null)) return null;
  return {
    id,
    name,
    body,
    host: host === true,
    pinned: pinned === true,
    quote: (quote ?? null) as string | null,
    broadcast: isText(broadcast) ? broadcast : "",
    created_at,
  };
}

function joinRequest(v: unknown): JoinRequest | null {
  if (!isObj(v)) return null;
  const { id, name, email, interest, asked_at } = v;
  if (!isText(id) || !isText(name) || !isText(email) || !isNum(asked_at) || !isTextOrNull(interest ?? null)) return null;
  return { id, name, email, interest: (interest ?? null) as string | null, asked_at };
}

function counts(v: Obj): Counts | null {
  const { present, peak, joined } = v;
  if (!isNum(present) || !isNum(peak) || !isNum(joined)) return null;
  return { present, peak, joined };
}

const ids = (v: unknown) => listOf(v, (x) => (isText(x) ? x : null));

// The message as the room's handlers read it, or null when it must be dropped.
export function checkMessage(raw: unknown): RoomMessage | null {
  if (!isObj(raw) || !isText(raw.type)) return null;
  const m = raw;
  switch (m.type) {
    case "roster": {
      const people = listOf(m.people, person);
      const c = counts(m);
      return people && c && isBool(m.stage) ? { type: "roster", people, stage: m.stage, ...c } : null;
    }
    case "join": {
      const p = person(m.person);
      const c = counts(m);
      return p && c ? { type: "join", person: p, ...c } : null;
    }
    case "leave": {
      const c = counts(m);
      return isText(m.id) && c ? { type: "leave", id: m.id, ...c } : null;
    }
    case "update": {
      const p = person(m.person);
      return p ? { type: "update", person: p } : null;
    }
    case "policy": {
      const blocked = ids(m.blocked ?? []);
      const allowed = ids(m.allowed ?? []);
      if (!isBool(m.stage) || !blocked || !allowed) return null;
      return {
        type: "policy",
        stage: m.stage,
        pointing: isBool(m.pointing) ? m.pointing : undefined,
        following: isBool(m.following) ? m.following : undefined,
        blocked,
        allowed,
      };
    }
    case "chat_history": {
      const messages = listOf(m.messages, chatMessage);
      return messages && isBool(m.enabled) ? { type: "chat_history", enabled: m.enabled, messages } : null;
    }
    case "chat_add": {
      const message = chatMessage(m.message);
      return message ? { type: "chat_add", message } : null;
    }
    case "chat_remove":
      return isText(m.id) ? { type: "chat_remove", id: m.id } : null;
    case "chat_pin":
      return isText(m.id) && isBool(m.pinned) ? { type: "chat_pin", id: m.id, pinned: m.pinned } : null;
    case "chat_enabled":
      return isBool(m.enabled) ? { type: "chat_enabled", enabled: m.enabled } : null;
    case "requests": {
      const requests = listOf(m.requests, joinRequest);
      return requests ? { type: "requests", requests } : null;
    }
    case "pointer": {
      if (!isText(m.id) || !isText(m.name ?? "")) return null;
      const name = cutLabel((m.name ?? "") as string);
      const broadcast = isText(m.broadcast) ? m.broadcast : "";
      if (m.x === null || m.y === null || m.x === undefined || m.y === undefined) {
        return { type: "pointer", id: m.id, name, broadcast, x: null, y: null };
      }
      if (!isNum(m.x) || !isNum(m.y)) return null;
      return { type: "pointer", id: m.id, name, broadcast, x: clamp01(m.x), y: clamp01(m.y) };
    }
    case "reaction": {
      if (!isText(m.id) || !isText(m.name ?? "") || !isText(m.emoji) || !isOneEmoji(m.emoji)) return null;
      return { type: "reaction", id: m.id, name: (m.name ?? "") as string, emoji: m.emoji };
    }
    default:
      return null;
  }
}
