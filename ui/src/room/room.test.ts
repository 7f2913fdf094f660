import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { HandWatch } from "./chime";
import { connectRoom, roomAddress, type SocketLike } from "./connect";
import { checkMessage, cutLabel, isOneEmoji } from "./messages";
import { applyBatch, applyCommand, initialRoom, voicePolicyOf } from "./state";
import type { RoomMessage, RoomPerson } from "./types";

const person = (id: string, over: Partial<RoomPerson> = {}): RoomPerson => ({
  id,
  name: id.toUpperCase(),
  host: false,
  joinedAt: 1,
  level: 4,
  mic: false,
  muted: false,
  silent: false,
  allowed: false,
  hand: null,
  ...over,
});

const counts = { present: 1, peak: 1, joined: 1 };

describe("room address", () => {
  const info = (watch: string, id = "abc") => ({ id, watch_url: watch, host_url: `${watch}#host=T` });
  it.each([
    ["https://svc.test:8443/s/abc", "https://svc.test:8443", "abc", "wss://svc.test:8443/api/sessions/abc/room"],
    ["http://127.0.0.1:8787/s/abc", "http://127.0.0.1:8787", "abc", "ws://127.0.0.1:8787/api/sessions/abc/room"],
    ["http://localhost:8787/s/x", "http://localhost:8787/", "a/b#c", "ws://localhost:8787/api/sessions/a%2Fb%23c/room"],
    // The host token never goes in clear text to another computer, nor to another origin.
    ["http://svc.test/s/abc", "http://svc.test", "abc", null],
    ["https://evil.test/s/abc", "https://svc.test", "abc", null],
    ["https://svc.test:444/s/abc", "https://svc.test", "abc", null],
    ["not a link", "https://svc.test", "abc", null],
  ])("%s for the service %s", (watch, base, id, want) => {
    expect(roomAddress(info(watch, id), base)).toBe(want);
  });
});

class FakeSocket implements SocketLike {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.drop(1000);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(code: number) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

describe("room connection", () => {
  const info = { id: "s1", watch_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=tok" };
  const deps = { open: (url: string) => new FakeSocket(url), serviceBase: () => Promise.resolve("https://svc.test") };
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.all = [];
  });
  afterEach(() => vi.useRealTimers());

  const last = () => FakeSocket.all[FakeSocket.all.length - 1];

  it("says hello with the token, hands on checked messages and sends only while open", async () => {
    const seen: RoomMessage[] = [];
    const room = connectRoom({ ...info, host_url: "https://svc.test/s/s1" }, (m) => seen.push(m), deps);
    await vi.advanceTimersByTimeAsync(0);
    room.send({ type: "mute_all" });
    last().open();
    expect(last().sent).toEqual([JSON.stringify({ type: "hello", host: "" })]);
    last().onmessage?.({ data: "pong" });
    last().onmessage?.({ data: JSON.stringify({ type: "chat_remove" }) });
    last().onmessage?.({ data: JSON.stringify({ type: "chat_remove", id: "m1" }) });
    room.send({ type: "stage", on: true });
    expect(seen).toEqual([
      { type: "status", connected: true },
      { type: "chat_remove", id: "m1" },
    ]);
    expect(last().sent[1]).toBe(JSON.stringify({ type: "stage", on: true }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(last().sent[2]).toBe("ping");
    room.close();
  });

  it("retries after 1, 2, 4, 8, 15, 15 s, from 1 s again after an open, and never after 4001", async () => {
    const room = connectRoom(info, () => {}, deps);
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const n = FakeSocket.all.length;
      last().drop(1006);
      let waited = 0;
      while (FakeSocket.all.length === n) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
    last().open();
    last().drop(1006);
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSocket.all.length).toBe(8);
    last().drop(4001);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.all.length).toBe(8);
    room.close();
  });

  it("takes a socket the page may not open for one that closed, and tries again", async () => {
    const seen: RoomMessage[] = [];
    let refused = 0;
    const refusing = {
      ...deps,
      open: (url: string) => {
        if (refused++ === 0) throw new Error("The operation is insecure.");
        return new FakeSocket(url);
      },
    };
    const room = connectRoom(info, (m) => seen.push(m), refusing);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ type: "status", connected: false }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSocket.all.length).toBe(1);
    room.close();
  });

  it("opens nothing for a watch link that is not the service's", async () => {
    const seen: RoomMessage[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    connectRoom({ ...info, watch_url: "https://elsewhere.test/s/s1", host_url: "https://elsewhere.test/s/s1#host=secret-token" }, (m) => seen.push(m), deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.all).toEqual([]);
    expect(seen).toEqual([{ type: "status", connected: false }]);
    expect(warn.mock.calls.flat().join(" ")).not.toContain("secret-token");
    warn.mockRestore();
  });
});

describe("message checks", () => {
  it.each([
    [{ type: "pointer", id: "v", name: "Ann", broadcast: "b", x: 1.5, y: -2 }, { type: "pointer", id: "v", name: "Ann", broadcast: "b", x: 1, y: 0 }],
    [{ type: "pointer", id: "v", name: "Ann", x: null, y: 0.5 }, { type: "pointer", id: "v", name: "Ann", broadcast: "", x: null, y: null }],
    [{ type: "pointer", id: "v", name: "Ann", x: "0.5", y: 0.5 }, null],
    [{ type: "pointer", id: "v", name: "Ann", x: Infinity, y: 0.5 }, null],
    [{ type: "pointer", id: "v", name: "A".repeat(23), x: 0, y: 0 }, { type: "pointer", id: "v", name: `${"A".repeat(21)}\u2026`, broadcast: "", x: 0, y: 0 }],
    [{ type: "reaction", id: "v", name: "Ann", emoji: "👍🏽" }, { type: "reaction", id: "v", name: "Ann", emoji: "👍🏽" }],
    [{ type: "reaction", id: "v", name: "Ann", emoji: "👍👍" }, null],
    [{ type: "reaction", id: "v", name: "Ann", emoji: "<img src=x>" }, null],
    [{ type: "roster", people: [{ id: 1 }], stage: false, ...counts }, null],
    [{ type: "join", person: person("a"), present: "1", peak: 1, joined: 1 }, null],
    [{ type: "policy", stage: true }, { type: "policy", stage: true, pointing: undefined, following: undefined, blocked: [], allowed: [] }],
    [{ type: "chat_add", message: { id: "m", name: "n", body: 5, created_at: 1 } }, null],
    [{ type: "mystery" }, null],
    ["text", null],
  ])("%j", (raw, want) => {
    expect(checkMessage(raw)).toEqual(want);
  });

  it("cuts labels after 22 characters and takes one grapheme as an emoji", () => {
    expect(cutLabel("B".repeat(22))).toBe("B".repeat(22));
    expect(isOneEmoji("👨‍👩‍👧")).toBe(true);
    expect(isOneEmoji("")).toBe(false);
    expect(isOneEmoji("👨‍👩‍👧‍👦👨")).toBe(false);
  });
});

describe("room state", () => {
  it("applies a batch in order, keeps the room across a roster and drops duplicates", () => {
    const msg = { id: "m1", name: "A", body: "hi", host: false, pinned: false, quote: null, broadcast: "", created_at: 1 };
    let s = applyBatch(initialRoom(), [
      { type: "status", connected: true },
      { type: "roster", people: [person("a"), person("b")], stage: true, present: 2, peak: 2, joined: 2 },
      { type: "join", person: person("c"), present: 3, peak: 3, joined: 3 },
      { type: "leave", id: "a", present: 2, peak: 3, joined: 3 },
      { type: "update", person: person("b", { hand: 5 }) },
      { type: "policy", stage: false, blocked: [], allowed: [] },
      { type: "chat_history", enabled: false, messages: [msg] },
      { type: "chat_add", message: msg },
      { type: "chat_pin", id: "m1", pinned: true },
      { type: "pointer", id: "b", name: "B", broadcast: "", x: 0.5, y: 0.5 },
    ]);
    expect([...s.people.keys()]).toEqual(["b", "c"]);
    expect(s.people.get("b")!.hand).toBe(5);
    expect(s.counts).toEqual({ present: 2, peak: 3, joined: 3 });
    expect([s.connected, s.stage, s.pointing, s.following]).toEqual([true, false, true, false]);
    expect(s.chat).toEqual({ loaded: true, enabled: false, messages: [{ ...msg, pinned: true }] });
    s = applyBatch(s, [{ type: "policy", stage: true, pointing: false, following: true, blocked: [], allowed: [] }]);
    expect([s.pointing, s.following]).toEqual([false, true]);
  });

  it("applies the host's commands at once", () => {
    let s = applyBatch(initialRoom(), [
      { type: "roster", people: [person("me", { host: true }), person("a", { hand: 9 }), person("b")], stage: true, ...counts },
    ]);
    s = applyCommand(s, { type: "allow", id: "a", allowed: true });
    expect(s.people.get("a")).toMatchObject({ allowed: true, hand: null });
    s = applyCommand(s, { type: "mute", id: "b", silent: true });
    expect(s.people.get("b")).toMatchObject({ muted: false, silent: true });
    s = applyCommand(s, { type: "mute_all" });
    expect([...s.people.values()].map((p) => p.muted)).toEqual([false, true, true]);
    expect(applyCommand(s, { type: "mute", id: "nobody", muted: true })).toBe(s);
    expect(applyCommand(s, { type: "point_enabled", on: false }).pointing).toBe(false);
  });

  it("tells the back end the allowed list only while talking needs permission", () => {
    const policy = (stage: boolean) => ({ type: "policy" as const, stage, blocked: ["x"], allowed: [] });
    expect(voicePolicyOf(policy(true))).toEqual({ blocked: ["x"], allowedOnly: [] });
    expect(voicePolicyOf({ ...policy(false), allowed: ["y"] })).toEqual({ blocked: ["x"], allowedOnly: null });
  });
});

describe("hand chime", () => {
  it("chimes once for hands within 1.5 s, again later, never for a roster", () => {
    let t = 0;
    const play = vi.fn();
    const hands = new HandWatch(play, () => t);
    hands.see({ type: "roster", people: [person("a", { hand: 1 }), person("b", { hand: 2 })], stage: false, ...counts });
    expect(play).not.toHaveBeenCalled();
    hands.see({ type: "update", person: person("c", { hand: 3 }) });
    t = 1000;
    hands.see({ type: "update", person: person("d", { hand: 4 }) });
    hands.see({ type: "update", person: person("c", { hand: 3 }) });
    expect(play).toHaveBeenCalledTimes(1);
    t = 2000;
    hands.see({ type: "join", person: person("e", { hand: 5 }), ...counts });
    expect(play).toHaveBeenCalledTimes(2);
  });
});
