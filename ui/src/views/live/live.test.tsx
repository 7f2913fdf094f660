// What the sharer sees around a live session: the screen changes of the details drawer with their
// errors, and the card that sums up the session once it has ended.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { DisplayId, DisplayInfo, LiveInfo } from "../../api/types";
import { deferred, FakeBackend } from "../../testing/fakeBackend";
import { ScreensCard } from "./ScreensCard";
import { SessionEndedCard } from "./SessionEndedCard";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const display = (n: number): DisplayInfo => ({ id: `monitor:${n}`, name: `Display ${n}`, width: 1920, height: 1080, primary: n === 1 });
const DISPLAYS = [display(1), display(2), display(3)];

describe("screen changes", () => {
  it("run one at a time and say which screen failed and why", async () => {
    new FakeBackend();
    const adding = deferred<void>();
    const removing = deferred<void>();
    const onAdd = vi.fn((_id: DisplayId) => adding.promise);
    const onRemove = vi.fn((_id: DisplayId) => removing.promise);
    const card = (streamed: DisplayId[]) => <ScreensCard displays={DISPLAYS} streamed={streamed} connected hiding={false} onAdd={onAdd} onRemove={onRemove} />;
    // The primary display streamed as the main display.
    const { rerender } = render(card([null]));
    const screenButton = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}:`) });
    expect(screen.getByText("1 of 3 streaming")).toBeTruthy();

    act(() => screenButton("Display 1").click());
    expect(onRemove).not.toHaveBeenCalled();
    expect(screenButton("Display 1").title).toBe("Display 1 is the only screen streaming");

    act(() => screenButton("Display 2").click());
    expect(onAdd).toHaveBeenCalledWith("monitor:2");
    expect(screen.getByText("Adding…")).toBeTruthy();
    act(() => screenButton("Display 3").click());
    expect(onAdd).toHaveBeenCalledTimes(1);
    await act(async () => adding.reject("the stream ended before the screen was added"));
    expect(screen.getByText("Couldn't put Display 2 on the stream: the stream ended before the screen was added")).toBeTruthy();
    expect(screen.queryByText("Adding…")).toBeNull();

    rerender(card([null, "monitor:2"]));
    act(() => screenButton("Display 1").click());
    expect(onRemove).toHaveBeenCalledWith(null);
    expect(screen.getByText("Taking off…")).toBeTruthy();
    expect(screen.queryByText(/^Couldn't/)).toBeNull();
    await act(async () => removing.reject(new Error("the screen could not be released")));
    expect(screen.getByText("Couldn't take Display 1 off the stream: the screen could not be released")).toBeTruthy();
  });

  it("show a chosen screen as live only while its pictures reach the relay", () => {
    new FakeBackend();
    const card = (connected: boolean) => <ScreensCard displays={DISPLAYS} streamed={[null, "monitor:2"]} connected={connected} hiding={false} onAdd={async () => {}} onRemove={async () => {}} />;
    const { rerender } = render(card(false));
    expect(screen.getByText("2 of 3 waiting for the relay")).toBeTruthy();
    expect(screen.queryByText("LIVE")).toBeNull();
    expect(screen.getAllByText("WAITING")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Display 2: waiting for the relay" })).toBeTruthy();
    rerender(card(true));
    expect(screen.getByText("2 of 3 streaming")).toBeTruthy();
    expect(screen.getAllByText("LIVE")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Display 2: streaming" })).toBeTruthy();
  });
});

const INFO: LiveInfo = {
  id: "s1",
  watch_url: "https://vellora.live/s/s1",
  invite_url: "https://vellora.live/s/s1#p=tide",
  host_url: "https://vellora.live/s/s1#host=t",
  password: "tide",
  started_at: 1,
  record: true,
  mic: true,
  camera: false,
  paused: false,
  redact: false,
  screens: [null],
  state: "live",
};

describe("after-session card", () => {
  let copied: string[];
  let refuse: boolean;
  beforeEach(() => {
    copied = [];
    refuse = false;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => (refuse ? Promise.reject(new Error("denied")) : void copied.push(t)) },
    });
  });

  it("with the replay on copies the replay's invitation for a while and opens the replay", async () => {
    vi.useFakeTimers();
    const b = new FakeBackend({
      open_page: () => {
        throw "couldn't open the browser: no browser";
      },
    });
    const onDismiss = vi.fn();
    render(<SessionEndedCard last={{ info: INFO, record: true, published: true }} onDismiss={onDismiss} />);
    expect(screen.getByText("Session ended")).toBeTruthy();
    expect(screen.getByText("The replay will be at the same link shortly.")).toBeTruthy();

    refuse = true;
    await act(async () => screen.getByRole("button", { name: "Copy replay invitation" }).click());
    expect(screen.getByRole("button", { name: "Copy replay invitation" })).toBeTruthy();
    refuse = false;
    await act(async () => screen.getByRole("button", { name: "Copy replay invitation" }).click());
    expect(copied).toEqual(["Here's the replay of my Vellora session. It's up for 7 days.\n\nhttps://vellora.live/s/s1#p=tide\n\nIf it asks for a password: tide"]);
    expect(screen.getByRole("button", { name: "Invitation copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.getByRole("button", { name: "Invitation copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy replay invitation" })).toBeTruthy();

    // A browser that couldn't be started is said so.
    await act(async () => screen.getByRole("button", { name: "Open the replay" }).click());
    expect(b.called("open_page")).toEqual([{ url: "https://vellora.live/s/s1#host=t" }]);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't open the browser: no browser");
    act(() => screen.getByRole("button", { name: "Dismiss" }).click());
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("with the replay off offers only the session page and the dismissal", async () => {
    const b = new FakeBackend({ open_page: null });
    render(<SessionEndedCard last={{ info: INFO, record: false, published: true }} onDismiss={() => {}} />);
    expect(screen.getByText("Replay was off.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((x) => x.textContent || x.getAttribute("aria-label"))).toEqual(["Open the session page", "Dismiss"]);
    await act(async () => screen.getByRole("button", { name: "Open the session page" }).click());
    expect(b.called("open_page")).toEqual([{ url: "https://vellora.live/s/s1#host=t" }]);
  });

  it("promises no replay of a session that never went out, even with the replay on", () => {
    new FakeBackend({ open_page: null });
    render(<SessionEndedCard last={{ info: { ...INFO, state: "connecting" }, record: true, published: false }} onDismiss={() => {}} />);
    expect(screen.getByText("Nothing went out to viewers, so there is no replay.")).toBeTruthy();
    expect(screen.queryByText("The replay will be at the same link shortly.")).toBeNull();
    expect(screen.getAllByRole("button").map((x) => x.textContent || x.getAttribute("aria-label"))).toEqual(["Open the session page", "Dismiss"]);
  });
});
