import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FoundSession, PastSession, SessionDetail } from "../../api/types";
import { FakeBackend } from "../../testing/fakeBackend";
import { SessionsView } from "./SessionsView";
import { dayKey } from "./words";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const NOW = Math.floor(Date.now() / 1000);

function past(id: string, created_at: number, over: Partial<PastSession> = {}): PastSession {
  return { id, watch_url: `https://vellora.live/s/${id}`, created_at, live: false, recording: "ready", duration_ms: 60_000, people_count: 2, ...over };
}

function detail(s: PastSession, over: Partial<SessionDetail> = {}): SessionDetail {
  return { ...s, host_url: "", chat_off: false, media_expires_at: s.created_at + 604_800, recordings: [], people: [], messages: [], files: [], copied: [], ...over };
}

const SESSIONS = [past("new", NOW - 3600), past("old", NOW - 9 * 86_400, { recording: "off" })];

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function wideWindow() {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} }));
}

const search = () => screen.getByLabelText("Search what was on your screens");

describe("SessionsView", () => {
  it("searches 300 ms after the last key from 3 characters, once per pause", async () => {
    const b = new FakeBackend({ my_sessions: SESSIONS, search_library: [] });
    render(<SessionsView />);
    await settle();
    fireEvent.change(search(), { target: { value: "ab " } });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(b.called("search_library")).toEqual([]);
    fireEvent.change(search(), { target: { value: "abc" } });
    await act(async () => vi.advanceTimersByTime(299));
    expect(screen.getByText("Searching…")).toBeTruthy();
    fireEvent.change(search(), { target: { value: "abcd" } });
    await act(async () => vi.advanceTimersByTime(299));
    expect(b.called("search_library")).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(b.called("search_library")).toEqual([{ query: "abcd" }]);
    expect(screen.getByText("\u201cabcd\u201d wasn't on any of your screens.")).toBeTruthy();
  });

  it("marks the query in hit lines as text only, and opens the replay at the hit", async () => {
    const hostile = '<img src=x onerror="window.__owned=1"> token <b>TOKEN</b>';
    const found: FoundSession[] = [
      { id: "new", created_at: NOW - 3600, watch_url: "https://vellora.live/s/new", count: 1, lines: [{ line: hostile, t: 3725.9, recording: "rec_1", broadcast: "screen.hang", screen: "<i>Monitor</i>" }] },
    ];
    const b = new FakeBackend({ my_sessions: SESSIONS, search_library: found, open_page: null });
    render(<SessionsView />);
    await settle();
    fireEvent.change(search(), { target: { value: "token" } });
    await act(async () => vi.advanceTimersByTime(300));
    await settle();
    const marks = [...document.querySelectorAll("mark")].map((m) => m.textContent);
    expect(marks).toEqual(["token", "TOKEN"]);
    expect(document.querySelector("img, b, i")).toBeNull();
    expect(screen.getByText("1:02:05")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Open the replay at this moment"));
    expect(b.called("open_page")).toEqual([{ url: "https://vellora.live/s/new?t=3725&screen=rec_1" }]);
  });

  it("says so when a hit's replay does not open", async () => {
    const found: FoundSession[] = [
      { id: "new", created_at: NOW - 3600, watch_url: "https://vellora.live/s/new", count: 1, lines: [{ line: "token", t: 5, recording: "", broadcast: "screen.hang", screen: "M" }] },
    ];
    new FakeBackend({
      my_sessions: SESSIONS,
      search_library: found,
      open_page: () => {
        throw "not a Vellora page";
      },
    });
    render(<SessionsView />);
    await settle();
    fireEvent.change(search(), { target: { value: "token" } });
    await act(async () => vi.advanceTimersByTime(300));
    await settle();
    await act(async () => fireEvent.click(screen.getByTitle("Open the replay at this moment")));
    expect(screen.getByRole("alert").textContent).toBe("Not a Vellora page");
  });

  it("a found session's header clears the query and the day filter; a card keeps the day", async () => {
    wideWindow();
    const found: FoundSession[] = [{ id: "old", created_at: NOW - 9 * 86_400, watch_url: "https://vellora.live/s/old", count: 2, lines: [] }];
    const b = new FakeBackend({
      my_sessions: SESSIONS,
      search_library: found,
      session_detail: (a: unknown) => detail(SESSIONS.find((s) => s.id === (a as { id: string }).id)!),
    });
    render(<SessionsView />);
    await settle();
    // In the wide layout the first session stands in for a missing choice.
    expect(screen.getAllByRole("button").find((x) => x.getAttribute("aria-current"))?.textContent).toContain("1 min");
    expect(b.called("session_detail")).toEqual([{ id: "new" }]);
    const day = screen.getByLabelText("Show one day") as HTMLSelectElement;
    fireEvent.change(day, { target: { value: dayKey(NOW - 3600) } });
    expect(screen.getByText("1 of 2")).toBeTruthy();
    fireEvent.change(search(), { target: { value: "queue" } });
    await act(async () => vi.advanceTimersByTime(300));
    await settle();
    expect(document.querySelector("[aria-current]")).toBeNull();
    fireEvent.click(screen.getByText("2 lines"));
    await settle();
    expect(search()).toHaveProperty("value", "");
    expect(day.value).toBe("");
    expect(b.called("session_detail").at(-1)).toEqual({ id: "old" });
    expect(screen.getByText("Not recorded.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open the replay" })).toBeNull();
    expect(screen.getByRole("button", { name: "Open the session page" })).toBeTruthy();
    expect(screen.getByText("\u2013")).toBeTruthy();
    expect(screen.queryByText("Recorded screens")).toBeNull();
  });

  // What the page's button offers by the replay's state; a browser that can't start is said so.
  it.each([
    { recording: "ready", button: "Open the replay" },
    { recording: "processing", button: "Open the replay" },
    { recording: "off", button: "Open the session page" },
    { recording: "expired", button: "Open the session page" },
    { recording: "unheard-of", button: "Open the session page" },
  ])("a past session with the replay $recording offers $button", async ({ recording, button }) => {
    wideWindow();
    const only = past("one", NOW - 3600, { recording });
    const b = new FakeBackend({
      my_sessions: [only],
      search_library: [],
      session_detail: detail(only),
      open_page: () => {
        throw "couldn't open the browser: xdg-open is missing";
      },
    });
    render(<SessionsView />);
    await settle();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: button })));
    expect(b.called("open_page")).toEqual([{ url: "https://vellora.live/s/one" }]);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't open the browser: xdg-open is missing");
  });

  it("shows the load failure in place of the list until a load succeeds; a day a reload no longer holds shows nothing", async () => {
    wideWindow();
    let answer: PastSession[] | null = null;
    new FakeBackend({
      my_sessions: () => {
        if (answer === null) throw "session API unreachable at http://x: refused";
        return answer;
      },
      session_detail: () => new Promise(() => {}),
    });
    render(<SessionsView />);
    await settle();
    expect(screen.getByText("session API unreachable at http://x: refused")).toBeTruthy();
    answer = SESSIONS;
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(screen.queryByText(/unreachable/)).toBeNull();
    fireEvent.change(screen.getByLabelText("Show one day"), { target: { value: dayKey(SESSIONS[1].created_at) } });
    expect(screen.getByText("1 of 2")).toBeTruthy();
    answer = [SESSIONS[0]];
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(screen.getByText("Nothing that day.")).toBeTruthy();
    expect(screen.getByText("0 of 1")).toBeTruthy();
  });

  it("in the narrow layout opens a live session's page and returns with All sessions", async () => {
    const live = past("live", NOW - 240, { live: true, recording: "recording" });
    const b = new FakeBackend({
      my_sessions: [live, ...SESSIONS],
      session_detail: detail(live, { host_url: "https://vellora.live/s/live#host=t", recordings: [{ broadcast: "screen.hang", name: null, status: "ready", duration_ms: 240_000, size: 742_000_000 }] }),
      open_page: null,
    });
    render(<SessionsView />);
    await settle();
    expect(b.called("session_detail")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: /^Live now/ }));
    await settle();
    expect(screen.getByText("Streaming")).toBeTruthy();
    expect(screen.getByText("Screen 1")).toBeTruthy();
    expect(screen.getByText("742 MB")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open the session" }));
    expect(b.called("open_page")).toEqual([{ url: "https://vellora.live/s/live#host=t" }]);
    fireEvent.click(screen.getByRole("button", { name: "All sessions" }));
    expect(screen.getByRole("heading", { name: "Your sessions" })).toBeTruthy();
    expect(screen.getByText("3")).toBeTruthy();
  });
});
