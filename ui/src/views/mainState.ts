// The state the main window's views share, and the actions that change it: the account, the
// session this window follows with its status and statistics, the one error banner, the tabs,
// the scheduled list and the device choices.
import { useCallback, useEffect, useRef, useState } from "react";

import { api, on } from "../api";
import type {
  Account,
  DeviceList,
  DisplayId,
  DisplayInfo,
  Environment,
  LiveInfo,
  ScheduledSession,
  StreamStats,
  StreamStatus,
  UpdateOffer,
  UpdateProgress,
} from "../api/types";
import { CAMERA_DEVICE_KEY, MIC_DEVICE_KEY, readSetting, writeSetting } from "../frame/settings";
import { listOrError, resolvedChoice, usable, type DeviceControls } from "./devices";

export type Tab = "stream" | "scheduled" | "sessions";
export type ShownState = "starting" | "connecting" | "live" | "ended" | "error";

export interface SessionRecord {
  info: LiveInfo;
  record: boolean;
}

export const KEPT_SAMPLES = 60;
// Offered when the display list is empty or could not be read.
export const MAIN_DISPLAY: DisplayInfo = { id: null, name: "Main display", width: 0, height: 0 };
export const SCHEDULED_EVERY_MS = 15_000;

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface GoLiveChoice {
  displays: DisplayId[];
  record: boolean;
  scheduled?: string | null;
}

export function useMainState() {
  const [account, setAccount] = useState<Account | null | undefined>(undefined);
  const [environment, setEnvironment] = useState<Environment | null>(null);
  const [tab, setTab] = useState<Tab>("stream");
  const [error, setError] = useState<string | null>(null);
  const [live, setLive] = useState<LiveInfo | null>(null);
  const [last, setLast] = useState<SessionRecord | null>(null);
  const [streamState, setStreamState] = useState<ShownState | null>(null);
  const [stats, setStats] = useState<StreamStats[]>([]);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [paused, setPausedShown] = useState(false);
  const [redact, setRedactShown] = useState(false);
  const [scheduled, setScheduled] = useState<ScheduledSession[] | null>(null);
  const [scheduledError, setScheduledError] = useState<string | null>(null);
  const [displays, setDisplays] = useState<DisplayInfo[] | null>(null);
  const [selected, setSelected] = useState<DisplayId[]>([]);
  const [update, setUpdate] = useState<UpdateOffer | null>(null);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);

  const [micOn, setMicOn] = useState(true);
  const [micList, setMicList] = useState<DeviceList | null>(null);
  const [micDevice, setMicDevice] = useState<string | null>(() => readSetting(MIC_DEVICE_KEY));
  const [cameraOn, setCameraOn] = useState(false);
  const [cameraList, setCameraList] = useState<DeviceList | null>(null);
  const [cameraDevice, setCameraDevice] = useState<string | null>(() => readSetting(CAMERA_DEVICE_KEY));

  // Read by event handlers at the moment an event arrives, so kept outside the rendered state.
  const current = useRef<string | null>(null);
  const keptAside = useRef<StreamStatus | null>(null);
  const record = useRef<SessionRecord | null>(null);

  const applyStatus = useCallback((s: StreamStatus) => {
    setStreamState(s.state);
    if (s.state === "error") setError(s.message || "Stream failed");
    if (s.state === "ended" || s.state === "error") {
      current.current = null;
      setLast(record.current);
      setLive(null);
    }
  }, []);

  const onStatus = useCallback(
    (s: StreamStatus) => {
      if (current.current !== null && s.session === current.current) applyStatus(s);
      else if (current.current === null) keptAside.current = s;
    },
    [applyStatus],
  );

  const onStats = useCallback((s: StreamStats) => {
    if (current.current === null || s.session !== current.current) return;
    setStats((old) => [...old, s].slice(-KEPT_SAMPLES));
    if (typeof s.mic === "boolean") setMicOn(s.mic);
    if (typeof s.camera === "boolean") setCameraOn(s.camera);
    if (typeof s.paused === "boolean") setPausedShown(s.paused);
    if (s.redaction === "on" || s.redaction === "failing") setRedactShown(true);
    else if (s.redaction === "off") setRedactShown(false);
  }, []);

  const follow = useCallback((info: LiveInfo, recordFlag: boolean) => {
    current.current = info.id;
    record.current = { info, record: recordFlag };
    setStartedAt(info.started_at);
    setLive(info);
  }, []);

  const loadLists = useCallback(() => {
    listOrError(api.list_microphones()).then(setMicList);
    listOrError(api.list_cameras()).then(setCameraList);
  }, []);

  // Start of the view: everything at once, signed in or not.
  useEffect(() => {
    let gone = false;
    const unlisten: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => {
        if (gone) u();
        else unlisten.push(u);
      });
    api.list_displays().then(
      (list) => !gone && setDisplays(list.length > 0 ? list : [MAIN_DISPLAY]),
      (e) => {
        if (gone) return;
        setDisplays([MAIN_DISPLAY]);
        setError(text(e));
      },
    );
    api.live_info().then(
      (info) => {
        if (gone || !info || current.current !== null) return;
        follow(info, info.record);
        setSelected(info.screens);
        setMicOn(info.mic);
        setCameraOn(info.camera);
        setPausedShown(info.paused);
        setRedactShown(info.redact);
        setStreamState("live");
      },
      () => {},
    );
    api.account().then(
      (a) => !gone && setAccount(a ?? null),
      () => !gone && setAccount(null),
    );
    api.check_update().then(
      (u) => !gone && setUpdate(u ?? null),
      () => {},
    );
    keep(on("update-progress", setUpdateProgress));
    loadLists();
    window.addEventListener("focus", loadLists);
    api.environment().then(
      (e) => !gone && setEnvironment(e),
      () => {},
    );
    keep(on("stream-status", onStatus));
    keep(on("stream-stats", onStats));
    const deviceError = (e: { session: string; message: string }) => {
      if (current.current !== null && e.session === current.current) setError(e.message);
    };
    keep(on("mic-error", deviceError));
    keep(on("camera-error", deviceError));
    return () => {
      gone = true;
      window.removeEventListener("focus", loadLists);
      unlisten.forEach((u) => u());
    };
  }, [follow, loadLists, onStatus, onStats]);

  // The scheduled list: no ordering guard, the answer that arrives last wins.
  const loadScheduled = useCallback(() => {
    api.scheduled_sessions().then(
      (list) => {
        setScheduled(list);
        setScheduledError(null);
      },
      (e) => setScheduledError(text(e)),
    );
  }, []);

  const accountId = account?.id ?? null;
  const isLive = live !== null;
  useEffect(() => {
    if (accountId === null) return;
    loadScheduled();
  }, [accountId, isLive, loadScheduled]);

  // Refreshed only while the Scheduled tab shows the list: when it is shown, on every focus of the
  // window and on a timer, so that a window merely regaining focus elsewhere asks nothing.
  useEffect(() => {
    if (accountId === null || tab !== "scheduled") return;
    loadScheduled();
    window.addEventListener("focus", loadScheduled);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") loadScheduled();
    }, SCHEDULED_EVERY_MS);
    return () => {
      window.removeEventListener("focus", loadScheduled);
      clearInterval(timer);
    };
  }, [accountId, tab, loadScheduled]);

  const signedIn = useCallback((a: Account) => setAccount(a), []);
  const replaceAccount = useCallback((a: Account) => setAccount(a), []);

  const signOut = useCallback(() => {
    setError(null);
    api.sign_out().then(
      () => {
        setAccount(null);
        setLast(null);
      },
      (e) => setError(text(e)),
    );
  }, []);

  const switchSide = useCallback(() => {
    if (!environment) return;
    const target = environment.target === "production" ? "local" : "production";
    api.set_environment({ target }).then(
      (a) => {
        setAccount(a ?? null);
        api.environment().then(setEnvironment, () => {});
      },
      () => {},
    );
  }, [environment]);

  // Starting a session. Statuses that arrive before the answer are kept aside and applied when
  // they belong to the new session, so a "live" that overtook the answer is not lost.
  const goLive = useCallback(
    async (choice: GoLiveChoice) => {
      setError(null);
      setLast(null);
      keptAside.current = null;
      setStreamState("starting");
      try {
        const liveInfo = await api.go_live({
          displays: choice.displays,
          record: choice.record,
          mic: micOn && usable(micList),
          micDevice: resolvedChoice(micList, micDevice),
          camera: cameraOn && usable(cameraList),
          cameraDevice: resolvedChoice(cameraList, cameraDevice),
          scheduled: choice.scheduled ?? null,
        });
        setStats([]);
        setSelected(liveInfo.screens);
        setPausedShown(liveInfo.paused);
        setRedactShown(liveInfo.redact);
        follow(liveInfo, choice.record);
        const aside = keptAside.current as StreamStatus | null;
        keptAside.current = null;
        if (aside && aside.session === liveInfo.id) applyStatus(aside);
      } catch (e) {
        setStreamState(null);
        setError(text(e));
      }
    },
    [micOn, micList, micDevice, cameraOn, cameraList, cameraDevice, follow, applyStatus],
  );

  const stop = useCallback(() => {
    current.current = null;
    setLast(record.current);
    setLive(null);
    setStreamState(null);
    api.stop().catch((e) => setError(text(e)));
  }, []);

  const switchWithUndo = useCallback(
    (value: boolean, show: (v: boolean) => void, send: (v: boolean) => Promise<unknown>) => {
      show(value);
      if (current.current === null) return;
      send(value).catch((e) => {
        show(!value);
        setError(text(e));
      });
    },
    [],
  );

  const setPaused = useCallback((v: boolean) => switchWithUndo(v, setPausedShown, (paused) => api.set_paused({ paused })), [switchWithUndo]);
  const setRedact = useCallback((v: boolean) => switchWithUndo(v, setRedactShown, (enabled) => api.set_redact({ enabled })), [switchWithUndo]);

  const chooseDevice = useCallback(
    (id: string | null, show: (v: string | null) => void, key: string, send: (v: string | null) => Promise<unknown>) => {
      show(id);
      writeSetting(key, id);
      if (current.current !== null) send(id).catch((e) => setError(text(e)));
    },
    [],
  );

  const mic: DeviceControls = {
    on: micOn,
    onChange: (v) => switchWithUndo(v, setMicOn, (enabled) => api.set_mic({ enabled })),
    found: micList,
    device: micDevice,
    onDevice: (id) => chooseDevice(id, setMicDevice, MIC_DEVICE_KEY, (device) => api.set_mic_device({ device })),
  };
  const camera: DeviceControls = {
    on: cameraOn,
    onChange: (v) => switchWithUndo(v, setCameraOn, (enabled) => api.set_camera({ enabled })),
    found: cameraList,
    device: cameraDevice,
    onDevice: (id) => chooseDevice(id, setCameraDevice, CAMERA_DEVICE_KEY, (device) => api.set_camera_device({ device })),
  };

  const minimise = useCallback(() => {
    api.show_panel({ panel: true }).catch((e) => setError(text(e)));
  }, []);

  const addScreen = useCallback(async (id: DisplayId) => setSelected(await api.add_screens({ displays: [id] })), []);
  const removeScreen = useCallback(async (id: DisplayId) => setSelected(await api.remove_screens({ displays: [id] })), []);

  const asking = (scheduled ?? []).reduce((n, s) => n + (s.requests?.length ?? 0), 0);

  return {
    account,
    environment,
    tab,
    setTab,
    error,
    setError,
    live,
    last,
    dismissLast: () => setLast(null),
    streamState,
    stats,
    startedAt,
    paused,
    setPaused,
    redact,
    setRedact,
    scheduled,
    scheduledError,
    loadScheduled,
    asking,
    displays,
    selected,
    setSelected,
    addScreen,
    removeScreen,
    update,
    updateProgress,
    mic,
    camera,
    signedIn,
    replaceAccount,
    signOut,
    switchSide,
    goLive,
    stop,
    minimise,
    recording: record.current?.record ?? false,
  };
}

export type MainState = ReturnType<typeof useMainState>;
