// The live session a floating window follows on its own: the `live_info` answer, kept in step
// by the session's samples and statuses, and dropped when the session ends. A window that drew
// nothing picks up the next session from that session's first status or sample.
import { useEffect, useRef, useState } from "react";

import { api, on, type Unlisten } from "../../api";
import type { DeviceError, LiveInfo, Redaction, StreamStats, StreamStatus } from "../../api/types";
import { troubleOf, type RelayTrouble } from "../live/health";

export interface Followed {
  info: LiveInfo | null;
  connected: boolean;
  talking: number;
  fps: { fps: number; limited: boolean } | null;
  redaction: Redaction | null;
  // The last microphone, camera or speaker failure of the session, until the sharer tries again.
  deviceError: string | null;
  // Why the relay cannot be reached, while connecting.
  trouble: RelayTrouble | null;
}

export const NOTHING: Followed = { info: null, connected: true, talking: 0, fps: null, redaction: null, deviceError: null, trouble: null };

export function withSample(f: Followed, s: StreamStats): Followed {
  if (!f.info) return f;
  const info = { ...f.info };
  if (typeof s.mic === "boolean") info.mic = s.mic;
  if (typeof s.camera === "boolean") info.camera = s.camera;
  if (typeof s.paused === "boolean") info.paused = s.paused;
  if (s.redaction === "on" || s.redaction === "failing") info.redact = true;
  else if (s.redaction === "off") info.redact = false;
  return { ...f, info, redaction: s.redaction ?? f.redaction, talking: s.talking ?? 0, fps: s.fps == null ? null : { fps: s.fps, limited: s.fps_limited === true } };
}

// The live panel follows the samples too; the chat window only the statuses.
export function useFollowedSession(samples = true): [Followed, (change: (f: Followed) => Followed) => void] {
  const [state, setState] = useState<Followed>(NOTHING);
  // Read by the handlers when an event arrives.
  const followed = useRef<string | null>(null);
  useEffect(() => {
    let gone = false;
    const unlisten: Unlisten[] = [];
    // A window opened after the stream's first statuses learns the state from the answer; a
    // status that arrives while the question is out is newer than the answer.
    let statuses = 0;
    const ask = () => {
      const asked = statuses;
      return api.live_info().then(
        (info) => {
          if (gone) return;
          followed.current = info?.id ?? null;
          const known = info && asked === statuses && info.state !== undefined;
          setState((f) => ({ ...f, info: info ?? null, connected: known ? info.state === "live" : f.connected }));
        },
        () => {},
      );
    };
    ask();
    const keep = (p: Promise<Unlisten>) => p.then((u) => (gone ? u() : unlisten.push(u)));
    if (samples) {
      keep(
        on("stream-stats", (s: StreamStats) => {
          if (s.session !== followed.current) {
            ask();
            return;
          }
          setState((f) => withSample(f, s));
        }),
      );
      const failed = (e: DeviceError) => {
        if (e.session === followed.current) setState((f) => ({ ...f, deviceError: e.message }));
      };
      keep(on("mic-error", failed));
      keep(on("camera-error", failed));
    }
    keep(
      on("stream-status", (s: StreamStatus) => {
        statuses += 1;
        if (s.state === "ended" || s.state === "error") {
          followed.current = null;
          setState(NOTHING);
          return;
        }
        if (s.session !== followed.current) ask();
        setState((f) => ({ ...f, connected: s.state === "live", trouble: troubleOf(s, Date.now()) }));
      }),
    );
    return () => {
      gone = true;
      unlisten.forEach((u) => u());
    };
  }, [samples]);
  return [state, setState];
}
