// The live panel in its page: which parts move the window, and a device failure shown where the
// sharer looks while live, gone with the session.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DRAG_REGION } from "../../frame/bridge";
import { deferred, FakeBackend } from "../../testing/fakeBackend";
import { LivePanel } from "./LivePanel";

afterEach(cleanup);

const INFO = { id: "s1", watch_url: "https://svc.test/s/s1", invite_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=t", password: "", started_at: 0, record: true, mic: true, camera: false, paused: false, redact: false, screens: [], state: "live" };

describe("the live panel", () => {
  // The panel's page often loads after the stream's first status went out: the answer to
  // `live_info` says where the stream stands, and later statuses move it on.
  it.each([
    { answer: "connecting", statuses: [], word: "CONNECTING" },
    { answer: "live", statuses: [], word: "LIVE" },
    { answer: "connecting", statuses: ["live"], word: "LIVE" },
    { answer: "live", statuses: ["connecting"], word: "CONNECTING" },
    { answer: "connecting", statuses: ["live", "connecting"], word: "CONNECTING" },
  ])("answered $answer, then told $statuses, says $word", async ({ answer, statuses, word }) => {
    const b = new FakeBackend({ live_info: { ...INFO, state: answer } });
    render(<LivePanel />);
    await screen.findByText(answer === "live" ? "LIVE" : "CONNECTING");
    for (const state of statuses) act(() => b.emit("stream-status", { session: "s1", state }));
    expect(screen.getByText(word)).toBeTruthy();
    expect(screen.queryByText(word === "LIVE" ? "CONNECTING" : "LIVE")).toBeNull();
  });

  it("keeps a status that overtook the answer to its question", async () => {
    const answers: ((info: unknown) => void)[] = [];
    const b = new FakeBackend({ live_info: () => new Promise((resolve) => answers.push(resolve)) });
    render(<LivePanel />);
    await waitFor(() => expect(answers.length).toBe(1));
    act(() => b.emit("stream-status", { session: "s1", state: "live" }));
    // The first answer was made before the status; the question the status raised is still out.
    await act(async () => answers[0]({ ...INFO, state: "connecting" }));
    expect(await screen.findByText("LIVE")).toBeTruthy();
  });

  it("marks the bar and its words for moving the window, never a button", async () => {
    new FakeBackend({ live_info: INFO });
    render(<LivePanel />);
    const live = await screen.findByText("LIVE");
    for (const word of [live, screen.getByText(/^(\d+:)?\d\d:\d\d$/), screen.getByText("REPLAY")]) expect(word.hasAttribute(DRAG_REGION)).toBe(true);
    expect(live.closest(".panel-bar")?.hasAttribute(DRAG_REGION)).toBe(true);
    for (const button of screen.getAllByRole("button")) {
      expect(button.hasAttribute(DRAG_REGION)).toBe(false);
      expect(button.querySelector(`[${DRAG_REGION}]`)).toBeNull();
    }
  });

  it("gives a device failure the figures' room, so that it reads whole, and gives it back", async () => {
    const b = new FakeBackend({ live_info: INFO, set_mic: null });
    render(<LivePanel />);
    await screen.findByText("LIVE");
    act(() => b.emit("stream-stats", { session: "s1", fps: 59 }));
    expect(screen.getByText("59 FPS")).toBeTruthy();
    const text = "Microphone: couldn't reach the sound server: Connection refused";
    act(() => b.emit("mic-error", { session: "s1", message: text }));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.queryByText("59 FPS")).toBeNull();
    expect(screen.queryByText("REPLAY")).toBeNull();
    await act(() => screen.getByRole("button", { name: "Mute microphone" }).click());
    expect(screen.getByText("59 FPS")).toBeTruthy();
    expect(screen.getByText("REPLAY")).toBeTruthy();
  });

  it("says for a while that the invitation was copied, and nothing when the clipboard refused", async () => {
    let refuse = true;
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => (refuse ? Promise.reject(new Error("denied")) : void copied.push(t)) },
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      new FakeBackend({ live_info: { ...INFO, invite_url: "https://svc.test/s/s1#p=pw", password: "pw" } });
      render(<LivePanel />);
      await screen.findByText("LIVE");
      await act(async () => screen.getByRole("button", { name: "Copy invitation" }).click());
      expect(screen.queryByRole("status")).toBeNull();
      refuse = false;
      await act(async () => screen.getByRole("button", { name: "Copy invitation" }).click());
      expect(copied).toHaveLength(1);
      expect(screen.getByRole("status").textContent).toBe("Invitation copied");
      expect(screen.getByRole("button", { name: "Invitation copied" })).toBeTruthy();
      expect(screen.queryByText("REPLAY")).toBeNull();
      act(() => vi.advanceTimersByTime(1500));
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.getByText("REPLAY")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("turns the microphone on only once it opened, and says where the switch is why it did not", async () => {
    const answer = deferred<null>();
    const b = new FakeBackend({ live_info: { ...INFO, mic: false }, set_mic: () => answer.promise });
    render(<LivePanel />);
    await screen.findByText("LIVE");
    await act(async () => screen.getByRole("button", { name: "Unmute microphone" }).click());
    expect(b.called("set_mic")).toEqual([{ enabled: true }]);
    const opening = screen.getByRole("button", { name: "Turning the microphone on\u2026" });
    expect(opening.getAttribute("aria-pressed")).toBe("false");
    expect(opening.title).toBe("Turning the microphone on\u2026");
    // A second click while it opens asks nothing more.
    await act(async () => opening.click());
    expect(b.called("set_mic")).toHaveLength(1);
    await act(async () => answer.reject("Microphone: no microphone found"));
    const off = screen.getByRole("button", { name: "Unmute microphone" });
    expect(off.getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("alert").textContent).toBe("Microphone: no microphone found");

    b.on("set_mic", null);
    await act(async () => off.click());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Mute microphone" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("says while connecting that the relay cannot be reached, why, and when it tries again, before a device failure", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const b = new FakeBackend({ live_info: { ...INFO, state: "connecting" } });
      render(<LivePanel />);
      await screen.findByText("CONNECTING");
      act(() => b.emit("mic-error", { session: "s1", message: "Couldn't open a speaker, so you won't hear viewers" }));
      const message = "Can't reach the relay: couldn't connect to http://127.0.0.1:8788/: Connection refused";
      act(() => b.emit("stream-status", { session: "s1", state: "connecting", message, retry_in_ms: 3000 }));
      expect(screen.getByText("NO RELAY")).toBeTruthy();
      const note = screen.getByRole("status");
      expect(note.textContent).toBe("retry in 3 s");
      expect(note.title).toBe(`${message}. Trying again in 3 s.`);
      act(() => vi.advanceTimersByTime(3000));
      expect(screen.getByRole("status").textContent).toBe("retrying");
      expect(screen.queryByRole("alert")).toBeNull();
      act(() => b.emit("stream-status", { session: "s1", state: "live" }));
      expect(screen.getByText("LIVE")).toBeTruthy();
      expect(screen.queryByRole("status")).toBeNull();
      // The device's failure is still there to read once the stream goes out.
      expect(screen.getByRole("alert").textContent).toBe("Couldn't open a speaker, so you won't hear viewers");
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a device failure of its session until the sharer tries again or the session ends", async () => {
    const b = new FakeBackend({ live_info: INFO, set_mic: null });
    render(<LivePanel />);
    await screen.findByText("LIVE");
    act(() => b.emit("mic-error", { session: "other", message: "not ours" }));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => b.emit("mic-error", { session: "s1", message: "Couldn't open the microphone: busy" }));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't open the microphone: busy");
    expect(screen.getByRole("alert").title).toBe("Couldn't open the microphone: busy");
    await act(() => screen.getByRole("button", { name: "Mute microphone" }).click());
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => b.emit("camera-error", { session: "s1", message: "camera unplugged" }));
    expect(screen.getByRole("alert").textContent).toBe("camera unplugged");
    act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
    await waitFor(() => expect(screen.queryByText("LIVE")).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
