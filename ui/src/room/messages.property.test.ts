// Room messages generated at random, well-formed and then broken field by field: the check never
// throws, drops what its handling could not take, keeps every well-formed message, and what it
// keeps always applies to the room state. The generator is seeded, so a failure repeats.
import { describe, expect, it } from "vitest";

import { checkMessage, isOneEmoji, LABEL_MAX } from "./messages";
import { applyBatch, initialRoom } from "./state";
import type { RoomMessage } from "./types";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// mulberry32: small, fast and good enough to pick cases.
function generator(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof generator>;

const TEXTS = ["", "a", "Sam", "Ünïcödé naïve", "👩🏽‍💻", "🇫🇷", "e\u0301", "\u202Eevil", "<b>x</b>", "\u0000", "\uD800", "x".repeat(500)];
const EMOJI = ["👍", "🎉", "👩🏽‍💻", "🇫🇷", "❤️"];
const NUMBERS = [0, 1, -1, 0.5, 2, 1e308, -1e308, 5e-324, 1.5, 4, 3];
const text = (r: Random) => r.pick(TEXTS) + (r.next() < 0.3 ? String(r.int(1000)) : "");
const counts = (r: Random) => ({ present: r.int(50), peak: r.int(50), joined: r.int(50) });

function person(r: Random): { [key: string]: Json } {
  return {
    id: `p${r.int(8)}`,
    name: text(r),
    host: r.next() < 0.2,
    joinedAt: r.int(1_000_000),
    level: r.next() < 0.2 ? null : r.int(5),
    mic: r.next() < 0.5,
    muted: r.next() < 0.5,
    silent: r.next() < 0.5,
    allowed: r.next() < 0.5,
    hand: r.next() < 0.5 ? null : r.int(1000),
  };
}

function chat(r: Random): { [key: string]: Json } {
  return {
    id: `m${r.int(8)}`,
    name: text(r),
    body: text(r),
    host: r.next() < 0.5,
    pinned: r.next() < 0.5,
    quote: r.next() < 0.5 ? null : text(r),
    broadcast: text(r),
    created_at: r.int(1_000_000),
  };
}

const list = <T>(r: Random, item: (r: Random) => T, most = 4): T[] => Array.from({ length: r.int(most + 1) }, () => item(r));

// One well-formed message of every kind the room sends.
const MAKERS: Record<string, (r: Random) => { [key: string]: Json }> = {
  roster: (r) => ({ type: "roster", people: list(r, person), stage: r.next() < 0.5, ...counts(r) }),
  join: (r) => ({ type: "join", person: person(r), ...counts(r) }),
  leave: (r) => ({ type: "leave", id: `p${r.int(8)}`, ...counts(r) }),
  update: (r) => ({ type: "update", person: person(r) }),
  policy: (r) => ({
    type: "policy",
    stage: r.next() < 0.5,
    pointing: r.next() < 0.5,
    following: r.next() < 0.5,
    blocked: list(r, (r) => `p${r.int(8)}`),
    allowed: list(r, (r) => `p${r.int(8)}`),
  }),
  chat_history: (r) => ({ type: "chat_history", enabled: r.next() < 0.5, messages: list(r, chat) }),
  chat_add: (r) => ({ type: "chat_add", message: chat(r) }),
  chat_remove: (r) => ({ type: "chat_remove", id: `m${r.int(8)}` }),
  chat_pin: (r) => ({ type: "chat_pin", id: `m${r.int(8)}`, pinned: r.next() < 0.5 }),
  chat_enabled: (r) => ({ type: "chat_enabled", enabled: r.next() < 0.5 }),
  requests: (r) => ({
    type: "requests",
    requests: list(r, (r) => ({ id: `q${r.int(8)}`, name: text(r), email: text(r), interest: r.next() < 0.5 ? null : text(r), asked_at: r.int(1000) })),
  }),
  pointer: (r) =>
    r.next() < 0.2
      ? { type: "pointer", id: `p${r.int(8)}`, name: text(r), broadcast: text(r), x: null, y: null }
      : { type: "pointer", id: `p${r.int(8)}`, name: text(r), broadcast: text(r), x: r.pick(NUMBERS), y: r.pick(NUMBERS) },
  reaction: (r) => ({ type: "reaction", id: `p${r.int(8)}`, name: text(r), emoji: r.pick(EMOJI) }),
};

// Any JSON value, nested a little.
function anything(r: Random, depth = 0): Json {
  switch (r.int(depth > 2 ? 4 : 6)) {
    case 0:
      return null;
    case 1:
      return r.next() < 0.5;
    case 2:
      return r.pick(NUMBERS) * (r.next() < 0.5 ? -1 : 1);
    case 3:
      return text(r);
    case 4:
      return list(r, (r) => anything(r, depth + 1), 3);
    default: {
      const out: { [key: string]: Json } = {};
      for (const key of list(r, (r) => r.pick(["id", "type", "name", "x", "__proto__", "constructor", "length"]), 3)) out[key] = anything(r, depth + 1);
      return out;
    }
  }
}

// The message with one value somewhere in it (at any depth) replaced, removed or added.
function broken(r: Random, value: Json): Json {
  if (value === null || typeof value !== "object" || r.next() < 0.15) return anything(r);
  if (Array.isArray(value)) {
    if (value.length === 0) return [anything(r)];
    const copy = [...value];
    const at = r.int(copy.length);
    copy[at] = broken(r, copy[at]);
    return copy;
  }
  const copy = { ...value };
  const keys = Object.keys(copy);
  const key = r.next() < 0.1 || keys.length === 0 ? r.pick(["extra", "__proto__", "type"]) : r.pick(keys);
  if (r.next() < 0.25) delete copy[key];
  else copy[key] = broken(r, copy[key] ?? null);
  return copy;
}

// What the handlers rely on in every message the check lets through.
function expectUsable(m: RoomMessage) {
  const people = m.type === "roster" ? m.people : m.type === "join" || m.type === "update" ? [m.person] : [];
  for (const p of people) {
    expect(typeof p.id).toBe("string");
    expect(typeof p.name).toBe("string");
    expect(Number.isFinite(p.joinedAt)).toBe(true);
    expect(p.level === null || [0, 1, 2, 3, 4].includes(p.level)).toBe(true);
    expect(p.hand === null || Number.isFinite(p.hand)).toBe(true);
  }
  if ("present" in m) expect([m.present, m.peak, m.joined].every(Number.isFinite)).toBe(true);
  if (m.type === "pointer") {
    expect(Array.from(m.name).length).toBeLessThanOrEqual(LABEL_MAX);
    expect((m.x === null) === (m.y === null)).toBe(true);
    for (const v of [m.x, m.y]) if (v !== null) expect(v >= 0 && v <= 1).toBe(true);
  }
  if (m.type === "reaction") expect(isOneEmoji(m.emoji)).toBe(true);
  if (m.type === "policy") expect([...m.blocked, ...m.allowed].every((id) => typeof id === "string")).toBe(true);
}

describe("room messages from a generator", () => {
  it("keeps every well-formed message, whatever its text and numbers", () => {
    const r = generator(1);
    for (let i = 0; i < 3000; i++) {
      const raw = MAKERS[r.pick(Object.keys(MAKERS))](r);
      const m = checkMessage(JSON.parse(JSON.stringify(raw)));
      expect(m, JSON.stringify(raw)).not.toBeNull();
      expect(m?.type).toBe(raw.type);
      if (m) expectUsable(m);
    }
  });

  it("never throws on broken messages, and what it keeps applies to the room", () => {
    const r = generator(2);
    let state = initialRoom();
    let kept = 0;
    for (let i = 0; i < 10000; i++) {
      const raw = broken(r, MAKERS[r.pick(Object.keys(MAKERS))](r));
      const parsed: unknown = JSON.parse(JSON.stringify(raw));
      let m: RoomMessage | null = null;
      expect(() => (m = checkMessage(parsed)), JSON.stringify(raw)).not.toThrow();
      if (!m) continue;
      kept++;
      expectUsable(m);
      state = applyBatch(state, [m]);
      for (const [id, p] of state.people) expect(p.id).toBe(id);
    }
    // Most breakages leave a message that still reads; the run must have applied many.
    expect(kept).toBeGreaterThan(500);
  });
});
