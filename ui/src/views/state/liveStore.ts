// The live session a window follows: its record, status, statistics, switches and screens, and
// the one error banner. Every window that shows a live session (the main window, the live panel,
// the chat window) keeps one store, fed by the same events and changed by the same actions; views
// read it through `useLiveSession`.
import { useEffect, useState, useSyncExternalStore } from "react";

import { api, on, type Unlisten } from "../../api";
import type { DisplayId, LiveInfo, StreamStats, StreamStatus } from "../../api/types";
import { troubleOf, type RelayTrouble } from "../live/health";

export type ShownState = "starting" | "connecting" | "live" | "ended" | "error";

export interface SessionRecord {
  info: LiveInfo;
  record: boolean;
  // Whether the stream ever went out (a "live" status): a session that never did has no replay.
  published: boolean;
}

export interface LiveSnapshot {
  live: LiveInfo | null;
  // The session that ended last, for the summary after it.
  last: SessionRecord | null;
  streamState: ShownState | null;
  stats: StreamStats[];
  startedAt: number | null;
  selected: DisplayId[];
  mic: boolean;
  camera: boolean;
  paused: boolean;
  redact: boolean;
  error: string | null;
  // Why the relay cannot be reached, while the stream keeps trying.
  trouble: RelayTrouble | null;
}

export const KEPT_SAMPLES = 60;

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type Switch = "mic" | "camera" | "paused" | "redact";

// A click keeps the id when it is the last one chosen; otherwise toggles it, in clicking order.
function toggleSelected(selected: readonly DisplayId[], id: DisplayId): DisplayId[] {
  if (selected.includes(id)) return selected.length > 1 ? selected.filter((s) => s !== id) : [...selected];
  return [...selected, id];
}

export class LiveStore {
  private snapshot: LiveSnapshot = {
    live: null,
    last: null,
    streamState: null,
    stats: [],
    startedAt: null,
    selected: [],
    mic: true,
    camera: false,
    paused: false,
    redact: false,
    error: null,
    trouble: null,
  };
  private readonly listeners = new Set<() => void>();

  // Read by event handlers at the moment an event arrives, so kept outside the snapshot.
  private current: string | null = null;
  private keptAside: StreamStatus | null = null;
  private record: SessionRecord | null = null;
  // The banner's text when a device of the session put it there: it goes with the session.
  private deviceError: string | null = null;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly get = (): LiveSnapshot => this.snapshot;

  private set(change: Partial<LiveSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  readonly setError = (error: string | null): void => this.set({ error });
  readonly setSelected = (selected: DisplayId[]): void => this.set({ selected });
  // Both work on the choice as it stands, not as a view last drew it: a click on a card in the
  // instant the first display is chosen for the user must neither be lost nor undo that choice.
  readonly toggleDisplay = (id: DisplayId): void => this.set({ selected: toggleSelected(this.snapshot.selected, id) });
  readonly chooseFirst = (id: DisplayId): void => {
    if (this.snapshot.selected.length === 0) this.set({ selected: [id] });
  };
  readonly forgetLast = (): void => this.set({ last: null });

  // Listens to the back end's events and takes over a session that already runs. Answers the
  // function that stops listening.
  connect(): () => void {
    let gone = false;
    const unlisten: Unlisten[] = [];
    const keep = (p: Promise<Unlisten>) =>
      p.then((u) => {
        if (gone) u();
        else unlisten.push(u);
      });
    api.live_info().then(
      (info) => {
        if (!gone && info) this.restore(info);
      },
      () => {},
    );
    keep(on("stream-status", this.onStatus));
    keep(on("stream-stats", this.onStats));
    const deviceError = (e: { session: string; message: string }) => {
      if (this.current === null || e.session !== this.current) return;
      this.deviceError = e.message;
      this.setError(e.message);
    };
    keep(on("mic-error", deviceError));
    keep(on("camera-error", deviceError));
    return () => {
      gone = true;
      unlisten.forEach((u) => u());
    };
  }

  private restore(info: LiveInfo): void {
    if (this.current !== null) return;
    this.follow(info, info.record);
    this.set({
      selected: info.screens,
      mic: info.mic,
      camera: info.camera,
      paused: info.paused,
      redact: info.redact,
      streamState: info.state === "connecting" ? "connecting" : "live",
    });
  }

  private follow(info: LiveInfo, record: boolean): void {
    this.current = info.id;
    this.record = { info, record, published: info.state !== "connecting" };
    this.set({ startedAt: info.started_at, live: info });
  }

  private applyStatus(s: StreamStatus): void {
    const change: Partial<LiveSnapshot> = { streamState: s.state, trouble: troubleOf(s, Date.now()) };
    if (s.state === "live" && this.record) this.record = { ...this.record, published: true };
    if (s.state === "error") change.error = s.message || "Stream failed";
    if (s.state === "ended" && this.deviceError !== null && this.snapshot.error === this.deviceError) change.error = null;
    if (s.state === "ended" || s.state === "error") {
      this.current = null;
      this.deviceError = null;
      change.last = this.record;
      change.live = null;
    }
    this.set(change);
  }

  private readonly onStatus = (s: StreamStatus): void => {
    if (this.current !== null && s.session === this.current) this.applyStatus(s);
    else if (this.current === null) this.keptAside = s;
  };

  private readonly onStats = (s: StreamStats): void => {
    if (this.current === null || s.session !== this.current) return;
    const change: Partial<LiveSnapshot> = { stats: [...this.snapshot.stats, s].slice(-KEPT_SAMPLES) };
    if (typeof s.mic === "boolean") change.mic = s.mic;
    if (typeof s.camera === "boolean") change.camera = s.camera;
    if (typeof s.paused === "boolean") change.paused = s.paused;
    if (s.redaction === "on" || s.redaction === "failing") change.redact = true;
    else if (s.redaction === "off") change.redact = false;
    this.set(change);
  };

  // Starting a session. Statuses that arrive before the answer are kept aside and applied when
  // they belong to the new session, so a "live" that overtook the answer is not lost.
  readonly goLive = async (start: () => Promise<LiveInfo>, record: boolean): Promise<void> => {
    this.keptAside = null;
    this.set({ error: null, last: null, streamState: "starting", trouble: null });
    try {
      const info = await start();
      this.set({ stats: [], selected: info.screens, paused: info.paused, redact: info.redact });
      this.follow(info, record);
      const aside = this.keptAside as StreamStatus | null;
      this.keptAside = null;
      if (aside && aside.session === info.id) this.applyStatus(aside);
    } catch (e) {
      this.set({ streamState: null, error: errorText(e) });
    }
  };

  readonly stop = (): void => {
    this.current = null;
    // The "ended" that follows is no longer this window's: a device's failure goes with the
    // session now.
    const deviceError = this.deviceError;
    this.deviceError = null;
    this.set({ last: this.record, live: null, streamState: null, trouble: null, ...(deviceError !== null && this.snapshot.error === deviceError ? { error: null } : {}) });
    api.stop().catch((e) => this.setError(errorText(e)));
  };

  // Shows the switch at once; while live sends it and, when refused, shows it back as it was.
  // The microphone is shown on only once it opened: a switch must not show a voice that nobody
  // hears. Its refusal says why, and goes with the session as its failures do.
  readonly toggle = (which: Switch, value: boolean): void => {
    if (which === "mic" && value && this.current !== null) {
      const session = this.current;
      api.set_mic({ enabled: true }).then(
        () => {
          if (this.current === session) this.set({ mic: true });
        },
        (e) => {
          if (this.current !== session) return;
          this.deviceError = errorText(e);
          this.set({ mic: false, error: this.deviceError });
        },
      );
      return;
    }
    this.set({ [which]: value });
    if (this.current === null) return;
    const sent =
      which === "mic"
        ? api.set_mic({ enabled: value })
        : which === "camera"
          ? api.set_camera({ enabled: value })
          : which === "paused"
            ? api.set_paused({ paused: value })
            : api.set_redact({ enabled: value });
    sent.catch((e) => this.set({ [which]: !value, error: errorText(e) }));
  };

  // Sends a device choice while live; a refusal reaches the banner.
  readonly sendWhileLive = (send: () => Promise<unknown>): void => {
    if (this.current !== null) send().catch((e) => this.setError(errorText(e)));
  };

  readonly minimise = (): void => {
    api.show_panel({ panel: true }).catch((e) => this.setError(errorText(e)));
  };

  readonly addScreen = async (id: DisplayId): Promise<void> =>
    this.setSelected(await api.add_screens({ displays: [id] }));
  readonly removeScreen = async (id: DisplayId): Promise<void> =>
    this.setSelected(await api.remove_screens({ displays: [id] }));
}

// The window's store, listening while the component that made it is shown, and its snapshot.
export function useLiveSession(): { store: LiveStore; session: LiveSnapshot } {
  const [store] = useState(() => new LiveStore());
  useEffect(() => store.connect(), [store]);
  const session = useSyncExternalStore(store.subscribe, store.get);
  return { store, session };
}
