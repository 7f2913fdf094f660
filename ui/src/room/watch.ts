// The room state of a view: one connection per session id, incoming messages applied in 250 ms
// batches, each voice policy forwarded to the back end, and the host's commands applied at once.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { api } from "../api";
import type { LiveInfo } from "../api/types";
import { HandWatch, playChime } from "./chime";
import { connectRoom } from "./connect";
import { applyBatch, applyCommand, initialRoom, voicePolicyOf } from "./state";
import type { RoomCommand, RoomConnection, RoomMessage, RoomState } from "./types";

export const BATCH_MS = 250;

type Addressed = Pick<LiveInfo, "id" | "watch_url" | "host_url">;

// Starts a connection and its batching; answers the function that ends both.
export function watchRoom(
  info: Addressed,
  update: (change: (s: RoomState) => RoomState) => void,
  chime: boolean,
): { connection: RoomConnection; stop: () => void } {
  const queue: RoomMessage[] = [];
  const hands = chime ? new HandWatch(playChime) : null;
  const connection = connectRoom(info, (m) => {
    if (m.type === "pointer") return;
    if (m.type === "policy") api.set_voice_policy(voicePolicyOf(m)).catch(() => {});
    hands?.see(m);
    queue.push(m);
  });
  const timer = setInterval(() => {
    if (queue.length === 0) return;
    const batch = queue.splice(0);
    update((s) => applyBatch(s, batch));
  }, BATCH_MS);
  return {
    connection,
    stop: () => {
      clearInterval(timer);
      connection.close();
    },
  };
}

export function useRoom(info: Addressed | null, chime = false): { room: RoomState; send: (c: RoomCommand) => void } {
  const [room, setRoom] = useState<RoomState>(initialRoom);
  const connection = useRef<RoomConnection | null>(null);
  const id = info?.id ?? null;
  // The socket follows the session id alone; other changes of the record keep it.
  const latest = useRef(info);
  useLayoutEffect(() => {
    latest.current = info;
  });
  useEffect(() => {
    const current = latest.current;
    if (id === null || current === null) return;
    const watched = watchRoom(current, setRoom, chime);
    connection.current = watched.connection;
    return () => {
      watched.stop();
      connection.current = null;
    };
  }, [id, chime]);
  const send = useCallback((c: RoomCommand) => {
    connection.current?.send(c);
    setRoom((s) => applyCommand(s, c));
  }, []);
  return { room, send };
}
