// The room state a view keeps: messages reach it in 250 ms batches on a manual clock, each voice
// policy goes to the back end at once, and the connection follows the session id alone.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { api } from "../api";
import { installOutsideRoom } from "./connect";
import { initialRoom } from "./state";
import type { RoomCommand, RoomPerson, RoomState } from "./types";
import { useRoom, watchRoom } from "./watch";

const INFO = { id: "s1", watch_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=t" };

const person = (id: string): RoomPerson => ({ id, name: id, host: false, joinedAt: 1, level: 4, mic: false, muted: false, silent: false, allowed: false, hand: null });
const counts = (present: number) => ({ present, peak: present, joined: present });

interface Opened {
  id: string;
  deliver: (raw: unknown) => void;
  sent: RoomCommand[];
  close: ReturnType<typeof vi.fn>;
}
let opened: Opened[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  opened = [];
  installOutsideRoom((info, deliver) => {
    const o: Opened = { id: info.id, deliver, sent: [], close: vi.fn() };
    opened.push(o);
    return { send: (c) => void o.sent.push(c), close: o.close };
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function watched() {
  let state: RoomState = initialRoom();
  const update = vi.fn((change: (s: RoomState) => RoomState) => {
    state = change(state);
  });
  const w = watchRoom(INFO, update, false);
  return { deliver: opened[opened.length - 1].deliver, update, state: () => state, stop: w.stop };
}

describe("watchRoom", () => {
  it("applies what arrived in one step every 250 ms, in order, and nothing while the room is quiet", () => {
    const r = watched();
    r.deliver({ type: "status", connected: true });
    r.deliver({ type: "roster", people: [person("a"), person("b")], stage: true, ...counts(2) });
    vi.advanceTimersByTime(249);
    expect(r.update).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(r.update).toHaveBeenCalledTimes(1);
    expect(r.state().connected).toBe(true);
    expect([...r.state().people.keys()]).toEqual(["a", "b"]);

    // A join and a leave of the same person in one batch: the order decides.
    r.deliver({ type: "join", person: person("c"), ...counts(3) });
    r.deliver({ type: "leave", id: "c", ...counts(2) });
    r.deliver({ type: "leave", id: "a", ...counts(1) });
    r.deliver({ type: "join", person: person("a"), ...counts(2) });
    vi.advanceTimersByTime(250);
    expect(r.update).toHaveBeenCalledTimes(2);
    expect([...r.state().people.keys()]).toEqual(["b", "a"]);

    vi.advanceTimersByTime(1000);
    expect(r.update).toHaveBeenCalledTimes(2);

    // However many arrive, one step per 250 ms.
    for (let i = 0; i < 500; i++) r.deliver({ type: "join", person: person(`v${i}`), ...counts(i + 3) });
    vi.advanceTimersByTime(250);
    expect(r.update).toHaveBeenCalledTimes(3);
    expect(r.state().people.size).toBe(502);
    expect(r.state().counts.present).toBe(502);
  });

  it("never queues pointers, and after stop applies nothing more and closes the connection", () => {
    const r = watched();
    for (let i = 0; i < 10; i++) r.deliver({ type: "pointer", id: "a", name: "A", broadcast: "", x: 0.5, y: 0.5 });
    vi.advanceTimersByTime(1000);
    expect(r.update).not.toHaveBeenCalled();

    r.deliver({ type: "join", person: person("a"), ...counts(1) });
    r.stop();
    expect(opened[0].close).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(r.update).not.toHaveBeenCalled();
  });

  it("forwards each voice policy at once, the allowed list only while talking needs permission, and ignores a refusal", async () => {
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => void unhandled.push(reason);
    process.on("unhandledRejection", note);
    // A plain stand-in: a spy would itself attach handlers to the promise it answers.
    const forwarded: unknown[] = [];
    const real = api.set_voice_policy;
    api.set_voice_policy = (args) => {
      forwarded.push(args);
      return forwarded.length === 1 ? Promise.reject("the back end refused") : Promise.resolve(null);
    };
    onTestFinished(() => {
      process.off("unhandledRejection", note);
      api.set_voice_policy = real;
    });
    const r = watched();
    r.deliver({ type: "policy", stage: true, blocked: ["x"], allowed: ["y"] });
    expect(forwarded).toEqual([{ blocked: ["x"], allowedOnly: ["y"] }]);
    expect(r.update).not.toHaveBeenCalled();
    r.deliver({ type: "policy", stage: false, blocked: [], allowed: ["y"] });
    expect(forwarded[1]).toEqual({ blocked: [], allowedOnly: null });
    // Malformed policies are not forwarded.
    r.deliver({ type: "policy", stage: true, blocked: "x", allowed: [] });
    expect(forwarded).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(250);
    expect(r.update).toHaveBeenCalledTimes(1);
    expect(r.state().stage).toBe(false);
    // The refusal was handled: none reaches the page's unhandled rejections.
    vi.useRealTimers();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(unhandled).toEqual([]);
  });
});

describe("useRoom", () => {
  it("applies a command at once, and keeps one connection per session id", async () => {
    const { result, rerender, unmount } = renderHook(({ info }) => useRoom(info), { initialProps: { info: INFO } });
    expect(opened.map((o) => o.id)).toEqual(["s1"]);
    act(() => {
      opened[0].deliver({ type: "roster", people: [person("a")], stage: false, ...counts(1) });
      vi.advanceTimersByTime(250);
    });
    act(() => result.current.send({ type: "mute", id: "a", muted: true }));
    expect(result.current.room.people.get("a")!.muted).toBe(true);
    expect(opened[0].sent).toEqual([{ type: "mute", id: "a", muted: true }]);

    rerender({ info: { ...INFO, host_url: "https://svc.test/s/s1#host=other" } });
    expect(opened).toHaveLength(1);
    rerender({ info: { ...INFO, id: "s2" } });
    expect(opened.map((o) => o.id)).toEqual(["s1", "s2"]);
    expect(opened[0].close).toHaveBeenCalledTimes(1);
    // A late batch of the old connection never reaches the new session's state.
    opened[0].deliver({ type: "join", person: person("old"), ...counts(2) });
    act(() => vi.advanceTimersByTime(500));
    expect(result.current.room.people.has("old")).toBe(false);
    unmount();
    expect(opened[1].close).toHaveBeenCalledTimes(1);
  });
});
