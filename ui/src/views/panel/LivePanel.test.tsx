// The live panel in its page: which parts move the window, and a device failure shown where the
// sharer looks while live, gone with the session.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { DRAG_REGION } from "../../frame/bridge";
import { FakeBackend } from "../../testing/fakeBackend";
import { LivePanel } from "./LivePanel";

afterEach(cleanup);

const INFO = { id: "s1", watch_url: "https://svc.test/s/s1", invite_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=t", password: "", started_at: 0, record: true, mic: true, camera: false, paused: false, redact: false, screens: [] };

describe("the live panel", () => {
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
