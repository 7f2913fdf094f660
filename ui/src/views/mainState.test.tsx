import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { LiveInfo, StreamStats } from "../api/types";
import { CAMERA_DEVICE_KEY, MIC_DEVICE_KEY } from "../frame/settings";
import { deferred, FakeBackend } from "../testing/fakeBackend";
import { useMainState } from "./mainState";
import { DISPLAYS_EVERY_MS, keptChoice } from "./state/displays";
import { LiveStore } from "./state/liveStore";

const ACCOUNT = { id: "u1", email: "kim@example.com", name: "Kim" };
const MICS = {
  devices: [
    { id: "mic-a", name: "Desk mic", default: true },
    { id: "mic-b", name: "Headset", default: false },
  ],
};
const CAMERAS = { devices: [{ id: "cam-a", name: "Webcam" }] };

function info(id: string, over: Partial<LiveInfo> = {}): LiveInfo {
  return {
    id,
    watch_url: `https://x.test/s/${id}`,
    invite_url: `https://x.test/s/${id}#p=pw`,
    host_url: `https://x.test/s/${id}#host=t`,
    password: "pw",
    started_at: 1_700_000_000_000,
    record: true,
    mic: true,
    camera: false,
    paused: false,
    redact: false,
    screens: ["monitor:A"],
    state: "live",
    ...over,
  };
}

function backend(extra: Record<string, unknown> = {}) {
  return new FakeBackend({
    list_displays: [],
    live_info: null,
    account: ACCOUNT,
    check_update: null,
    list_microphones: MICS,
    list_cameras: CAMERAS,
    environment: { target: "local", base: "http://127.0.0.1:8787", switchable: false },
    scheduled_sessions: [],
    ...extra,
  });
}

async function started(b: FakeBackend) {
  const view = renderHook(() => useMainState());
  await waitFor(() => expect(view.result.current.user.account).toEqual(ACCOUNT));
  await waitFor(() => expect(view.result.current.devices.mic.found).not.toBeNull());
  void b;
  return view;
}

const fail = (text: string) => () => {
  throw text;
};

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("following a restored session", () => {
  it("restores a running session with its switches and screens", async () => {
    const b = backend({ live_info: info("s1", { mic: false, camera: true, paused: true, redact: true, screens: ["monitor:B"] }) });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live?.id).toBe("s1"));
    expect(result.current.session.streamState).toBe("live");
    expect(result.current.session.selected).toEqual(["monitor:B"]);
    expect(result.current.session.startedAt).toBe(1_700_000_000_000);
    expect([result.current.devices.mic.on, result.current.devices.camera.on, result.current.session.paused, result.current.session.redact]).toEqual([
      false,
      true,
      true,
      true,
    ]);
  });

  it("takes statistics of its own session only, keeps 60, and leaves redact on an unknown state", async () => {
    const b = backend({ live_info: info("s1", { redact: true }) });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    const sample = (over: Partial<StreamStats>) => act(() => b.emit("stream-stats", { session: "s1", ...over }));
    act(() => b.emit("stream-stats", { session: "other", mic: false }));
    expect(result.current.session.stats).toHaveLength(0);
    expect(result.current.devices.mic.on).toBe(true);
    sample({ redaction: "unavailable", mic: false, paused: true });
    expect(result.current.session.redact).toBe(true);
    expect(result.current.devices.mic.on).toBe(false);
    expect(result.current.session.paused).toBe(true);
    sample({ redaction: "off" });
    expect(result.current.session.redact).toBe(false);
    sample({ redaction: "failing" });
    expect(result.current.session.redact).toBe(true);
    sample({});
    expect(result.current.session.redact).toBe(true);
    for (let i = 0; i < 70; i++) sample({ rtt_ms: i });
    expect(result.current.session.stats).toHaveLength(60);
    expect(result.current.session.stats[59].rtt_ms).toBe(69);
  });

  it("ends on an error without message, shows the default text and ignores later statuses", async () => {
    const b = backend({ live_info: info("s1") });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    act(() => b.emit("stream-status", { session: "s2", state: "error", message: "not ours" }));
    expect(result.current.session.error).toBeNull();
    expect(result.current.session.live).not.toBeNull();
    act(() => b.emit("stream-status", { session: "s1", state: "error" }));
    expect(result.current.session.error).toBe("Stream failed");
    expect(result.current.session.live).toBeNull();
    expect(result.current.session.last?.info.id).toBe("s1");
    expect(result.current.session.streamState).toBe("error");
    act(() => b.emit("stream-status", { session: "s1", state: "live" }));
    expect(result.current.session.streamState).toBe("error");
  });

  it("passes device errors of the current session to the banner", async () => {
    const b = backend({ live_info: info("s1") });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    act(() => b.emit("mic-error", { session: "old", message: "old trouble" }));
    expect(result.current.session.error).toBeNull();
    act(() => b.emit("camera-error", { session: "s1", message: "camera unplugged" }));
    expect(result.current.session.error).toBe("camera unplugged");
    // The banner goes with the session it was about.
    act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
    expect(result.current.session.error).toBeNull();
  });
});

describe("the banner when a session ends", () => {
  // Only the session's own device errors go with it; a message that took their place, or that was
  // never about the session's devices, stays until dismissed or replaced.
  const cases: { name: string; before: (b: FakeBackend, r: { current: ReturnType<typeof useMainState> }) => void; after: string | null }[] = [
    {
      name: "a device error goes",
      before: (b) => b.emit("mic-error", { session: "s1", message: "mic unplugged" }),
      after: null,
    },
    {
      name: "a message that replaced the device error stays",
      before: (b, r) => {
        b.emit("camera-error", { session: "s1", message: "camera unplugged" });
        r.current.store.minimise();
      },
      after: "couldn't show the panel",
    },
    {
      name: "a message about something else stays",
      before: (_b, r) => r.current.store.minimise(),
      after: "couldn't show the panel",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const b = backend({ live_info: info("s1"), show_panel: fail("couldn't show the panel") });
      const { result } = await started(b);
      await waitFor(() => expect(result.current.session.live).not.toBeNull());
      await act(async () => c.before(b, result));
      expect(result.current.session.error).not.toBeNull();
      act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
      expect(result.current.session.error).toBe(c.after);
    });
  }
});

describe("going live and stopping", () => {
  it("applies a status that overtook the answer of go_live", async () => {
    const answer = deferred<LiveInfo>();
    const b = backend({ go_live: () => answer.promise });
    const { result } = await started(b);
    let going!: Promise<void>;
    act(() => {
      going = result.current.goLive({ displays: [null], record: true });
    });
    expect(result.current.session.streamState).toBe("starting");
    act(() => b.emit("stream-status", { session: "new", state: "live" }));
    await act(async () => {
      answer.resolve(info("new"));
      await going;
    });
    expect(result.current.session.streamState).toBe("live");
    expect(result.current.session.live?.id).toBe("new");
  });

  it("drops a kept-aside status of another session", async () => {
    const answer = deferred<LiveInfo>();
    const b = backend({ go_live: () => answer.promise });
    const { result } = await started(b);
    let going!: Promise<void>;
    act(() => {
      going = result.current.goLive({ displays: [null], record: false });
    });
    act(() => b.emit("stream-status", { session: "stale", state: "error", message: "old" }));
    await act(async () => {
      answer.resolve(info("new"));
      await going;
    });
    expect(result.current.session.streamState).toBe("starting");
    expect(result.current.session.error).toBeNull();
  });

  it("sends the resolved devices: an empty list turns the microphone off, a missing camera means the default", async () => {
    localStorage.setItem(CAMERA_DEVICE_KEY, "cam-gone");
    localStorage.setItem(MIC_DEVICE_KEY, "mic-b");
    const b = backend({ go_live: () => info("n"), list_microphones: { devices: [], error: "no sound server" } });
    const { result } = await started(b);
    act(() => result.current.devices.camera.onChange(true));
    await act(() => result.current.goLive({ displays: ["monitor:A"], record: true, scheduled: "sch1" }));
    expect(b.called("go_live")[0]).toEqual({
      displays: ["monitor:A"],
      record: true,
      mic: false,
      micDevice: null,
      camera: true,
      cameraDevice: null,
      scheduled: "sch1",
    });
    expect(localStorage.getItem(CAMERA_DEVICE_KEY)).toBe("cam-gone");
  });

  it("a failing go_live clears the state and shows the text", async () => {
    const b = backend({ go_live: fail("The selected screens are no longer connected.") });
    const { result } = await started(b);
    await act(() => result.current.goLive({ displays: ["monitor:Z"], record: true }));
    expect(result.current.session.streamState).toBeNull();
    expect(result.current.session.error).toBe("The selected screens are no longer connected.");
  });

  // Whether the session ever went out decides what the card after it may promise.
  it.each([
    { restored: "connecting", statuses: [], published: false, shown: "connecting" },
    { restored: "connecting", statuses: ["live", "connecting"], published: true, shown: "connecting" },
    { restored: "live", statuses: [], published: true, shown: "live" },
  ] as const)("a session restored $restored and told $statuses ended published: $published", async ({ restored, statuses, published, shown }) => {
    const b = backend({ live_info: info("s1", { state: restored }), stop: null });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live?.id).toBe("s1"));
    for (const state of statuses) act(() => b.emit("stream-status", { session: "s1", state }));
    expect(result.current.session.streamState).toBe(shown);
    act(() => result.current.store.stop());
    expect(result.current.session.last).toMatchObject({ record: true, published });
  });

  it("a session whose relay never took it ends unpublished, though its replay was on", async () => {
    const b = backend({ go_live: info("new", { state: "connecting" }) });
    const { result } = await started(b);
    await act(() => result.current.goLive({ displays: [null], record: true }));
    act(() => b.emit("stream-status", { session: "new", state: "connecting" }));
    expect(result.current.session.streamState).toBe("connecting");
    act(() => b.emit("stream-status", { session: "new", state: "error", message: "relay connection failed" }));
    expect(result.current.session.last).toMatchObject({ published: false });
  });

  it("stopping from this window takes the session's device failure off the banner, and only that", async () => {
    const b = backend({ live_info: info("s1"), stop: null });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    const speaker = "Couldn't open a speaker, so you won't hear viewers: Connection refused";
    act(() => b.emit("mic-error", { session: "s1", message: speaker }));
    expect(result.current.session.error).toBe(speaker);
    act(() => result.current.store.stop());
    act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
    expect(result.current.session.error).toBeNull();

    // Another text in the banner at the stop stays.
    await waitFor(() => expect(result.current.session.live).toBeNull());
    act(() => result.current.store.setError("Couldn't load the sessions"));
    act(() => result.current.store.stop());
    expect(result.current.session.error).toBe("Couldn't load the sessions");
  });

  it("stop takes the live view away before the answer; its failure reaches the banner", async () => {
    const stopped = deferred<null>();
    const b = backend({ live_info: info("s1"), stop: () => stopped.promise });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    act(() => result.current.store.stop());
    expect(result.current.session.live).toBeNull();
    expect(result.current.session.last?.info.id).toBe("s1");
    expect(result.current.session.streamState).toBeNull();
    act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
    expect(result.current.session.streamState).toBeNull();
    await act(async () => stopped.reject("couldn't stop"));
    expect(result.current.session.error).toBe("couldn't stop");
  });
});

describe("switches and devices", () => {
  it("calls nothing before going live", async () => {
    const b = backend();
    const { result } = await started(b);
    act(() => result.current.devices.mic.onChange(false));
    act(() => result.current.devices.mic.onDevice("mic-b"));
    expect(result.current.devices.mic.on).toBe(false);
    expect(b.called("set_mic")).toHaveLength(0);
    expect(b.called("set_mic_device")).toHaveLength(0);
    expect(localStorage.getItem(MIC_DEVICE_KEY)).toBe("mic-b");
  });

  it("while live a refused switch goes back and shows the error", async () => {
    const b = backend({ live_info: info("s1"), set_mic: fail("microphone busy"), set_paused: fail("can't pause") });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    await act(async () => result.current.devices.mic.onChange(false));
    expect(result.current.devices.mic.on).toBe(true);
    expect(result.current.session.error).toBe("microphone busy");
    await act(async () => result.current.store.toggle("paused", true));
    expect(result.current.session.paused).toBe(false);
    expect(result.current.session.error).toBe("can't pause");
  });

  it("while live the microphone shows on only once it opened, and a refusal goes with the session", async () => {
    const opened = deferred<null>();
    const b = backend({ live_info: info("s1", { mic: false }), set_mic: () => opened.promise });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    act(() => result.current.devices.mic.onChange(true));
    expect(b.called("set_mic")).toEqual([{ enabled: true }]);
    expect(result.current.devices.mic.on).toBe(false);
    await act(async () => opened.resolve(null));
    expect(result.current.devices.mic.on).toBe(true);

    b.on("set_mic", null);
    await act(async () => result.current.devices.mic.onChange(false));
    expect(result.current.devices.mic.on).toBe(false);
    b.on("set_mic", fail("Microphone: no microphone found"));
    await act(async () => result.current.devices.mic.onChange(true));
    expect(result.current.devices.mic.on).toBe(false);
    expect(result.current.session.error).toBe("Microphone: no microphone found");
    act(() => b.emit("stream-status", { session: "s1", state: "ended" }));
    expect(result.current.session.error).toBeNull();
  });

  it("choosing the default removes the key and, while live, sends null", async () => {
    localStorage.setItem(MIC_DEVICE_KEY, "mic-b");
    const b = backend({ live_info: info("s1"), set_mic_device: null });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    expect(result.current.devices.mic.device).toBe("mic-b");
    act(() => result.current.devices.mic.onDevice(null));
    expect(localStorage.getItem(MIC_DEVICE_KEY)).toBeNull();
    expect(b.called("set_mic_device")).toEqual([{ device: null }]);
  });
});

describe("a relay out of reach", () => {
  it("is said while connecting, and forgotten once the stream is live", async () => {
    const b = backend({ live_info: info("s1", { state: "connecting" }) });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.live).not.toBeNull());
    expect(result.current.session.trouble).toBeNull();
    act(() => b.emit("stream-status", { session: "s1", state: "connecting", message: "Can't reach the relay: refused", retry_in_ms: 2000 }));
    expect(result.current.session.trouble?.message).toBe("Can't reach the relay: refused");
    act(() => b.emit("stream-status", { session: "other", state: "connecting", message: "not ours", retry_in_ms: 1 }));
    expect(result.current.session.trouble?.message).toBe("Can't reach the relay: refused");
    act(() => b.emit("stream-status", { session: "s1", state: "live" }));
    expect(result.current.session.trouble).toBeNull();
  });
});

describe("choosing displays", () => {
  // A click may land between the list arriving and the first display being chosen for the user.
  it.each([
    ["the first is chosen, then a click adds one", ["first", "click"], ["monitor:1", "monitor:2"]],
    ["a click comes first and the first is not forced on it", ["click", "first"], ["monitor:2"]],
    ["a click on the only chosen display keeps it", ["first", "click:1"], ["monitor:1"]],
  ])("%s", (_name, steps, selected) => {
    const store = new LiveStore();
    for (const step of steps) {
      if (step === "first") store.chooseFirst("monitor:1");
      else store.toggleDisplay(step === "click:1" ? "monitor:1" : "monitor:2");
    }
    expect(store.get().selected).toEqual(selected);
  });

  it("follows monitors that come, go and change size while the window is seen, and drops a choice that went", async () => {
    const whole = [{ id: "monitor:screen", name: "screen", width: 1920, height: 1080, primary: true }];
    const split = [
      { id: "monitor:LEFT", name: "LEFT", width: 960, height: 1080, primary: true },
      { id: "monitor:RIGHT", name: "RIGHT", width: 960, height: 1080, primary: false },
    ];
    let now: unknown = whole;
    const b = backend({ list_displays: () => now });
    // The timer is made when the view starts; time runs on by itself as well, for the waits.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { result } = await started(b);
      await waitFor(() => expect(result.current.session.selected).toEqual(["monitor:screen"]));
      now = split;
      await act(async () => vi.advanceTimersByTime(DISPLAYS_EVERY_MS));
      expect(result.current.displays?.map((d) => d.id)).toEqual(["monitor:LEFT", "monitor:RIGHT"]);
      // The screen chosen is gone: the first of the new list stands in for it.
      expect(result.current.session.selected).toEqual(["monitor:LEFT"]);
      act(() => result.current.store.toggleDisplay("monitor:RIGHT"));
      // RIGHT grows and LEFT goes: the choice keeps what is still there.
      now = [{ ...split[1], width: 1920, primary: true }];
      await act(async () => vi.advanceTimersByTime(DISPLAYS_EVERY_MS));
      expect(result.current.displays).toEqual(now);
      expect(result.current.session.selected).toEqual(["monitor:RIGHT"]);
      // Not read while the window is hidden, at once when it gains focus.
      const asked = b.called("list_displays").length;
      const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
      await act(async () => vi.advanceTimersByTime(DISPLAYS_EVERY_MS * 5));
      expect(b.called("list_displays")).toHaveLength(asked);
      hidden.mockRestore();
      now = whole;
      await act(async () => window.dispatchEvent(new Event("focus")));
      expect(result.current.displays).toEqual(whole);
      expect(result.current.session.selected).toEqual(["monitor:screen"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [["monitor:A", "monitor:B"], ["monitor:B"], ["monitor:B"]],
    [["monitor:A"], ["monitor:C", "monitor:D"], ["monitor:C"]],
    [[null], [null], [null]],
    [["monitor:A"], [], []],
  ])("a choice of %j on a list of %j keeps %j", (selected, ids, kept) => {
    expect(keptChoice(selected, ids.map((id) => ({ id, name: String(id), width: 1, height: 1 })))).toEqual(kept);
  });
});

describe("account and schedule", () => {
  it("a failing display list offers the main display and reaches the banner", async () => {
    const b = backend({ list_displays: fail("no X display") });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.displays).toEqual([{ id: null, name: "Main display", width: 0, height: 0 }]));
    expect(result.current.session.error).toBe("no X display");
  });

  it("an ignored service address override is said in the banner", async () => {
    const note = "VELLORA_API_URL ignored: plain http (http://service.example.com) is only used on this machine; using https://vellora.live";
    const b = backend({ environment: { target: "production", base: "https://vellora.live", switchable: false, note } });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.session.error).toBe(note));
  });

  it("a failing account counts as signed out", async () => {
    backend({ account: fail("offline") });
    const { result } = renderHook(() => useMainState());
    await waitFor(() => expect(result.current.user.account).toBeNull());
  });

  it("lists the scheduled sessions soonest first, a session booked just now among them", async () => {
    const at = (id: string, scheduled_for: number) => ({ id, scheduled_for, requests: [] });
    const b = backend({ scheduled_sessions: [at("later", 2_000), at("sooner", 1_000), at("booked", 1_500), at("tie", 1_000)] });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.schedule.scheduled?.map((s) => s.id)).toEqual(["sooner", "tie", "booked", "later"]));
  });

  it("counts join requests over the scheduled sessions", async () => {
    const req = { id: "r", name: "A", email: "a@x.test", interest: null, asked_at: 1 };
    const b = backend({ scheduled_sessions: [{ id: "a", requests: [req, req] }, { id: "b", requests: [req] }, { id: "c", requests: [] }] });
    const { result } = await started(b);
    await waitFor(() => expect(result.current.schedule.asking).toBe(3));
  });

  it("reloads the scheduled list on every focus and when a session starts or ends, whatever tab is shown", async () => {
    const b = backend({ go_live: () => info("n"), sign_out: null });
    const { result } = await started(b);
    await waitFor(() => expect(b.called("scheduled_sessions")).toHaveLength(1));
    const loads = () => b.called("scheduled_sessions").length;
    act(() => window.dispatchEvent(new Event("focus")));
    act(() => window.dispatchEvent(new Event("focus")));
    expect(loads()).toBe(3);
    act(() => result.current.setTab("sessions"));
    act(() => window.dispatchEvent(new Event("focus")));
    expect(loads()).toBe(4);
    await act(() => result.current.goLive({ displays: [null], record: true }));
    expect(result.current.session.live?.id).toBe("n");
    expect(loads()).toBe(5);
    act(() => b.emit("stream-status", { session: "n", state: "ended" }));
    expect(result.current.session.live).toBeNull();
    expect(loads()).toBe(6);
    await act(async () => result.current.user.signOut());
    act(() => window.dispatchEvent(new Event("focus")));
    expect(loads()).toBe(6);
  });

  it("polls the scheduled list every 15 s only while its tab is shown and the window visible", async () => {
    const b = backend();
    const { result } = await started(b);
    await waitFor(() => expect(b.called("scheduled_sessions")).toHaveLength(1));
    const loads = () => b.called("scheduled_sessions").length;
    vi.useFakeTimers();
    try {
      act(() => vi.advanceTimersByTime(30_000));
      expect(loads()).toBe(1);
      act(() => result.current.setTab("scheduled"));
      act(() => vi.advanceTimersByTime(14_999));
      expect(loads()).toBe(1);
      act(() => vi.advanceTimersByTime(1));
      expect(loads()).toBe(2);
      const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
      act(() => vi.advanceTimersByTime(30_000));
      expect(loads()).toBe(2);
      hidden.mockRestore();
      act(() => vi.advanceTimersByTime(15_000));
      expect(loads()).toBe(3);
      act(() => result.current.setTab("sessions"));
      act(() => vi.advanceTimersByTime(45_000));
      expect(loads()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("signing out clears the banner first and shows the sign-in after", async () => {
    const b = backend({ sign_out: null, go_live: fail("boom") });
    const { result } = await started(b);
    await act(() => result.current.goLive({ displays: [null], record: true }));
    expect(result.current.session.error).toBe("boom");
    await act(async () => result.current.user.signOut());
    expect(result.current.session.error).toBeNull();
    expect(result.current.user.account).toBeNull();
  });
});
